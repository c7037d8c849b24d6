/*
 * Swaps a test's handlers into the command table and sends payloads to the dispatcher in process.
 * Construct LentRows before the dispatcher starts, or it will not know the lent commands.
 */
#include "support/Commands.h"

#include "commands/CommandTable.h"
#include "dispatcher/CommandHandler.h"

#include <cstring>

LentRows::LentRows(const char* lender, std::initializer_list<HandlerDef> rows)
{
    QVector<int32_t> ids;
    for (int32_t id : CommandTable::Ids())
    {
        if (std::strcmp(CommandTable::Row(id).noun, lender) == 0)
            ids.append(id);
    }
    // Checked before the first swap, because a constructor that throws runs no destructor to put
    // rows back.
    if (ids.size() < int(rows.size()))
        throw STATUS_PARAM_BAD_KEY;
    int k = 0;
    for (const HandlerDef& row : rows)
    {
        const int32_t id = ids.at(k++);
        // Keeps the row that Replace returns, for the destructor to restore.
        m_Lent.append({id, CommandTable::Replace(id, row)});
    }
}

LentRows::~LentRows()
{
    for (const auto& lent : m_Lent)
        CommandTable::Replace(lent.first, lent.second);
}

ResponseData Dispatch(const QUuid& source, const QByteArray& payload, eCommConnection kind)
{
    CommandData data;
    data.m_EntityID = source;
    data.m_ConnectionID = kind;
    data.m_SCP.SetFullSCP(payload);
    data.m_SCP.SetCommConnection(kind);
    return CommandHandler::Instance()->Dispatch(data);
}
