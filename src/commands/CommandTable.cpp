/*
 * Keeps the rows, their presence flags and the source-gone hooks in one process-wide object behind
 * one mutex. Readers get copies made under the lock, so a later Replace does not change what they
 * hold.
 */
#include "CommandTable.h"

#include <QMutex>
#include <QMutexLocker>
#include <array>

namespace
{
struct Table
{
    QMutex lock;
    std::array<HandlerDef, CommandTable::NUM_CMD_IDS> rows{};
    std::array<bool, CommandTable::NUM_CMD_IDS> present{};
    QVector<CommandTable::SourceGoneHook> sourceGoneHooks;
};

// Built on the first call, with thread-safe initialisation, so a caller running before main finds
// it ready.
Table& TheTable()
{
    static Table table;
    return table;
}

void ThrowIfBadRow(int32_t id, const HandlerDef& row)
{
    // CommandObjectFactory reads the first character of noun and verb without a null test, so null
    // is kept out here.
    if (id < 0 || id >= CommandTable::NUM_CMD_IDS || row.cmd == nullptr || row.noun == nullptr ||
        row.verb == nullptr)
        throw STATUS_PARAM_BAD_KEY;
}
} // namespace

void CommandTable::Add(int32_t id, const HandlerDef& row)
{
    ThrowIfBadRow(id, row);
    Table& t = TheTable();
    QMutexLocker locker(&t.lock);
    if (t.present[id])
        throw STATUS_PARAM_BAD_KEY;
    // Copies the pointers, not the text: noun and verb must stay valid as long as the row is in
    // use, as string literals do.
    t.rows[id] = row;
    t.present[id] = true;
}

HandlerDef CommandTable::Replace(int32_t id, const HandlerDef& row)
{
    ThrowIfBadRow(id, row);
    Table& t = TheTable();
    QMutexLocker locker(&t.lock);
    if (!t.present[id])
        throw STATUS_PARAM_BAD_KEY;
    const HandlerDef previous = t.rows[id];
    t.rows[id] = row;
    return previous;
}

bool CommandTable::Has(int32_t id)
{
    if (id < 0 || id >= NUM_CMD_IDS)
        return false;
    Table& t = TheTable();
    QMutexLocker locker(&t.lock);
    return t.present[id];
}

HandlerDef CommandTable::Row(int32_t id)
{
    if (id < 0 || id >= NUM_CMD_IDS)
        throw STATUS_PARAM_BAD_KEY;
    Table& t = TheTable();
    QMutexLocker locker(&t.lock);
    if (!t.present[id])
        throw STATUS_PARAM_BAD_KEY;
    return t.rows[id];
}

QVector<int32_t> CommandTable::Ids()
{
    Table& t = TheTable();
    QMutexLocker locker(&t.lock);
    QVector<int32_t> ids;
    for (int32_t id = 0; id < NUM_CMD_IDS; ++id)
    {
        if (t.present[id])
            ids.append(id);
    }
    return ids;
}

void CommandTable::AddSourceGoneHook(SourceGoneHook hook)
{
    Table& t = TheTable();
    QMutexLocker locker(&t.lock);
    // A hook added twice is kept once, so it runs once per lost source.
    if (hook != nullptr && !t.sourceGoneHooks.contains(hook))
        t.sourceGoneHooks.append(hook);
}

void CommandTable::ForgetSource(const QUuid& source)
{
    // The hooks run from a copy after the lock is released: QMutex is not recursive here, so a
    // hook that called back into this class would otherwise deadlock.
    QVector<SourceGoneHook> hooks;
    {
        Table& t = TheTable();
        QMutexLocker locker(&t.lock);
        hooks = t.sourceGoneHooks;
    }
    for (SourceGoneHook hook : hooks)
        hook(source);
}
