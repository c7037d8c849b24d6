#pragma once

// The dispatcher's index of command objects under noun "-" verb.

#include "AbstractCommandObject.h"

#include <QMap>
#include <QString>

typedef QMap<QString, AbstractCommandObject*> CMD_HANDLER_LIST_T;

class CommandObjectWarehouse
{
public:
    // Files the object (not owned); one already under the key is replaced, not destroyed.
    void Store(const QString& noun, const QString& verb, AbstractCommandObject* object);
    // The object for a packet's noun and verb, with the noun's "*" row for an empty
    // verb and for any verb of HELP; throws STATUS_BAD_CMD when there is none.
    AbstractCommandObject* Locate(const QString& noun, const QString& verb) const;

private:
    CMD_HANDLER_LIST_T m_Handlers;
};
