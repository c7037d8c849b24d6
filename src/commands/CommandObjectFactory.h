#pragma once

// Builds command objects from the rows of the command table and lists the
// nouns and verbs visible at an access level.

#include "AbstractCommandObject.h"

#include <QStringList>
#include <cstdint>

class CommandObjectFactory
{
public:
    static CommandObjectFactory* Instance();

    int32_t NumCmdIds() const;
    // A new object for row id, owned by the caller; nullptr when the row's noun is
    // not built into this firmware. An id outside 0..148 throws STATUS_PARAM_BAD_KEY.
    AbstractCommandObject* Manufacture(int32_t id) const;
    QStringList Nouns(eAccessLevel level) const;
    QStringList Verbs(eAccessLevel level, const QString& noun) const;

private:
    CommandObjectFactory() = default;
};
