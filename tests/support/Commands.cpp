#include "support/Commands.h"

#include "commands/CommandTable.h"
#include "communication/dispatcher/CommandHandler.h"

void AddTestRow(const HandlerDef& row)
{
    int32_t id = 0;
    while (CommandTable::Has(id))
        ++id;
    CommandTable::Add(id, row);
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
