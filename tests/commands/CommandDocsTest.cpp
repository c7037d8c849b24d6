// docs/commands.md lists every row of the command table with its noun, verb
// and access level, so the host's reference cannot fall behind the firmware.

#include "commands/CommandTable.h"

#include <QFile>
#include <QString>
#include <gtest/gtest.h>

namespace
{
const char* AccessName(eAccessLevel level)
{
    switch (level)
    {
    case eAccessLockout:
        return "lockout";
    case eAccessUser:
        return "user";
    case eAccessOEM:
        return "oem";
    case eAccessFactory:
        return "factory";
    case eAccessDeveloper:
        return "developer";
    case NUM_ACCESS_LEVEL:
        break;
    }
    return "?";
}
} // namespace

TEST(CommandDocs, EveryRowOfTheTableIsListed)
{
    QFile file(QStringLiteral(ZEL_COMMANDS_DOC));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << ZEL_COMMANDS_DOC;
    const QString doc = QString::fromUtf8(file.readAll());
    RegisterCommandRows();
    ASSERT_FALSE(CommandTable::Ids().isEmpty());
    for (int32_t id : CommandTable::Ids())
    {
        const HandlerDef row = CommandTable::Row(id);
        const QString line =
            QStringLiteral("\n| %1 | %2 | %3 | %4 | ")
                .arg(id)
                .arg(QLatin1String(row.noun), QLatin1String(row.verb), QLatin1String(AccessName(row.access)));
        EXPECT_TRUE(doc.contains(line)) << "docs/commands.md lacks the row" << line.toStdString();
    }
}
