/*
 * Builds each log line on the calling thread and hands it to the logger task. Error and Fatal
 * share one path that writes a synced line and then adds an entry to the error log; Fatal goes on
 * to latch the system status. The const char* overloads decode UTF-8 and forward to the QString
 * ones.
 */
#include "Debug.h"

#include "DataManager.h"
#include "DebugLoggerTask.h"
#include "ErrorLog.h"
#include "SystemClock.h"

#include <QDateTime>
#include <QLocale>
#include <QMetaObject>
#include <QObject>

QString FormatDebugLine(const QString& text, const QObject* object)
{
    const QString stamp =
        QLocale::c().toString(SystemClock::Now(), QStringLiteral("MMM-dd-yyyy hh:mm:ss.zzz"));
    const QString className =
        object ? QString::fromLatin1(object->metaObject()->className()) : QStringLiteral("Unknown");
    return stamp + QStringLiteral(" : ") + className + QStringLiteral(" : ") + text;
}

void DebugLog(const QString& text, QObject* object, bool sync, eDebugLevel level)
{
    const QString line = FormatDebugLine(text, object);
    DebugLoggerTask::Instance()->EmitDebugMessage(line, sync, level);
}

void DebugLog(const char* text, QObject* object, bool sync, eDebugLevel level)
{
    DebugLog(QString::fromUtf8(text), object, sync, level);
}

namespace
{
void LogAndRecord(const QString& text, STATUS_T status, QObject* object, eDebugLevel level)
{
    // Both values go into one arg() call, which fills the markers in a single pass, so a "%1"
    // inside the text stays as it is.
    DebugLog(QStringLiteral("%1 - %2").arg(StatusCodeToString(status), text), object, true, level);
    ErrorLog::Instance()->AddEntry(text, status);
}
} // namespace

void Error(const QString& text, STATUS_T status, QObject* object)
{
    LogAndRecord(text, status, object, ERROR_INT);
}

void Error(const char* text, STATUS_T status, QObject* object)
{
    Error(QString::fromUtf8(text), status, object);
}

void Fatal(const QString& text, STATUS_T status, QObject* object)
{
    LogAndRecord(text, status, object, FATAL_INT);
    try
    {
        // Comes last, so the failure is already logged when Instance() throws.
        DataManager::Instance()->SetSystemStatus(status);
    }
    catch (STATUS_T)
    {
        // Without the data manager there is no system status to latch; the
        // line and the error log entry above still record the failure.
    }
}

void Fatal(const char* text, STATUS_T status, QObject* object)
{
    Fatal(QString::fromUtf8(text), status, object);
}

void DebugLogDebug(const char* text)
{
    DebugLog(text, nullptr, false, DEBUG_INT);
}

void DebugLogError(const char* text)
{
    DebugLog(text, nullptr, true, ERROR_INT);
}
