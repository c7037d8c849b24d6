#pragma once

// The logging helpers every component calls.

#include "StatusCodes.h"

#include <QString>

class QObject;

enum eDebugLevel : int32_t
{
    NULL_INT = 0,
    ALL_INT = 32,
    TRACE_INT = 64,
    DEBUG_INT = 96,
    INFO_INT = 128,
    WARN_INT = 150,
    ERROR_INT = 182,
    FATAL_INT = 214,
    OFF_INT = 255,
};

// "MMM-dd-yyyy hh:mm:ss.zzz : <class or Unknown> : <text>", month names of the C locale.
QString FormatDebugLine(const QString& text, const QObject* object);

// Logs one line; `sync` makes it reach the disk before returning.
void DebugLog(const QString& text, QObject* object, bool sync, eDebugLevel level);
void DebugLog(const char* text, QObject* object, bool sync, eDebugLevel level);

// "0xNN - text" at ERROR_INT with sync, and the bare text into the error log.
void Error(const QString& text, STATUS_T status, QObject* object);
void Error(const char* text, STATUS_T status, QObject* object);

// Like Error at FATAL_INT; also latches the system status.
void Fatal(const QString& text, STATUS_T status, QObject* object);
void Fatal(const char* text, STATUS_T status, QObject* object);

void DebugLogDebug(const char* text);
void DebugLogError(const char* text);
