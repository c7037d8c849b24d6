/*
 * Turns command table rows into command objects and into the noun and verb lists for an access
 * level. Each call reads the table afresh, so rows registered or replaced later show up in later
 * calls.
 */
#include "CommandObjectFactory.h"

#include "CommandTable.h"
#include "base/Singleton.h"

#include <algorithm>

namespace
{
LazySingleton<CommandObjectFactory> s_Factory;
} // namespace

CommandObjectFactory* CommandObjectFactory::Instance()
{
    return s_Factory.Get([] { return new CommandObjectFactory(); });
}

int32_t CommandObjectFactory::NumCmdIds() const
{
    return CommandTable::NUM_CMD_IDS;
}

AbstractCommandObject* CommandObjectFactory::Manufacture(int32_t id) const
{
    if (id < 0 || id >= CommandTable::NUM_CMD_IDS)
        throw STATUS_PARAM_BAD_KEY;
    // Row throws for an absent id, so absence is tested first and reported as nullptr.
    if (!CommandTable::Has(id))
        return nullptr;
    const HandlerDef row = CommandTable::Row(id);
    return new AbstractCommandObject(QString::fromUtf8(row.noun), QString::fromUtf8(row.verb), row.cmd,
                                     row.access, row.lowPowerEnabled);
}

QStringList CommandObjectFactory::Nouns(eAccessLevel level) const
{
    QStringList nouns;
    for (int32_t id : CommandTable::Ids())
    {
        const HandlerDef row = CommandTable::Row(id);
        // Leaves out empty and starred nouns, and rows above the caller's level; a larger
        // eAccessLevel counts as more access.
        if (row.noun[0] != '\0' && row.noun[0] != '*' && row.access <= level)
            nouns.append(QString::fromUtf8(row.noun));
    }
    // A noun can have several rows: VERSION arrives twice, from rows 110 and 111.
    nouns.removeDuplicates();
    std::sort(nouns.begin(), nouns.end());
    return nouns;
}

QStringList CommandObjectFactory::Verbs(eAccessLevel level, const QString& noun) const
{
    QStringList verbs;
    const QByteArray wanted = noun.toUtf8();
    if (wanted.size() >= 128)
        return verbs;
    for (int32_t id : CommandTable::Ids())
    {
        const HandlerDef row = CommandTable::Row(id);
        // The match is case-sensitive, and verbs keep row order; VERSION lists only GET, as its
        // other row holds "*".
        if (wanted == row.noun && row.verb[0] != '\0' && row.verb[0] != '*' && row.access <= level)
            verbs.append(QString::fromUtf8(row.verb));
    }
    return verbs;
}
