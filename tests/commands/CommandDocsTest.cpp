// docs/commands.md lists every row of the command table with its noun, verb
// and access level, so the host's reference cannot fall behind the firmware.

#include "base/StringTables.h"
#include "commands/CommandTable.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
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

// The MEAS GET row names the option table's words and no word the firmware refuses.
TEST(CommandDocs, MeasGetNamesItsOptions)
{
    QFile file(QStringLiteral(ZEL_COMMANDS_DOC));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << ZEL_COMMANDS_DOC;
    const QString doc = QString::fromUtf8(file.readAll());
    const int start = doc.indexOf(QStringLiteral("\n| 136 | MEAS | GET | "));
    ASSERT_GE(start, 0);
    const QString row = doc.mid(start + 1, doc.indexOf(QLatin1Char('\n'), start + 1) - start - 1);
    // A "|" inside a cell is written "\|".
    const QString arguments =
        QString(row).replace(QLatin1String("\\|"), QLatin1String(" ")).split(QLatin1Char('|')).value(5);
    QSet<QString> options;
    for (const StringLookupTableItem& option : MeasOptions)
        options.insert(QLatin1String(option.item));
    QSet<QString> named;
    for (const QString& word :
         arguments.split(QRegularExpression(QStringLiteral("[^A-Z]+")), Qt::SkipEmptyParts))
        if (word.size() > 1)
            named.insert(word);
    // Words of the cell that are not options: the DCE selector.
    named.remove(QStringLiteral("COUNT"));
    EXPECT_EQ(named, options) << arguments.toStdString();
}
