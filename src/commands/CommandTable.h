#pragma once

// The command table: 149 rows whose row numbers are the command ids. A row is
// present only once the file of its noun has registered it with its handler,
// so a command whose handler is not built answers as unknown.

#include "HandlerDef.h"

#include <QUuid>
#include <QVector>
#include <cstdint>

class CommandTable
{
public:
    static constexpr int32_t NUM_CMD_IDS = 149;

    // Files the row under its id. An id outside 0..148, an id taken already or a row
    // without handler, noun or verb throws STATUS_PARAM_BAD_KEY.
    static void Add(int32_t id, const HandlerDef& row);
    // Files `row` in place of the one under id and returns that one, so that a
    // test can lend a row to a command of its own and put it back. Throws as
    // Add does, and STATUS_PARAM_BAD_KEY for an id that holds no row.
    static HandlerDef Replace(int32_t id, const HandlerDef& row);
    static bool Has(int32_t id);
    // Throws STATUS_PARAM_BAD_KEY for an id that holds no row.
    static HandlerDef Row(int32_t id);
    // Ids of the rows present, in row order.
    static QVector<int32_t> Ids();

    // State a noun keeps per command source (a transfer in progress) is dropped
    // through these when the source goes away; nouns add theirs when they register.
    typedef void (*SourceGoneHook)(const QUuid& source);
    static void AddSourceGoneHook(SourceGoneHook hook);
    static void ForgetSource(const QUuid& source);
};

// Puts in the rows of every noun built into the firmware; called once by the
// dispatcher before it fills its warehouse (later calls do nothing).
void RegisterCommandRows();
