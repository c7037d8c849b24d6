/*
 * Checks the access levels and the passwords that guard them. Access holds one current level for
 * the whole process, and Secrets supplies the passwords from an INI file under the test's root.
 * Most tests force a starting level with SetAccessIgnorePassword, attempt a change through TrySet,
 * and compare both the returned status and the level left behind. Tests that need passwords write
 * or install a secrets file first. The last test instead reads the source tree's default secrets,
 * searches the other source files for them, and then checks the debug log after using them.
 */
#include "base/Access.h"
#include "base/Debug.h"
#include "base/FileNames.h"
#include "base/Secrets.h"
#include "support/StatusOf.h"
#include "support/TempRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <gtest/gtest.h>

namespace
{
// Test-only passwords: the instrument's own live only in its default secrets file.
const char* const DEV_PW = "test-dev-pw";
const char* const FAC_PW = "test-fac-pw";

// Replaces the whole file, so no key from an earlier body remains. ASSERT_TRUE can only be used in
// a function returning void, which is why this reports through the test rather than a result.
void WriteSecrets(const QByteArray& body)
{
    QFile f(Secrets::Path());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(body);
}

void WriteTestSecrets()
{
    WriteSecrets(QByteArray("[General]\nDEVELOPER_PASSWORD=") + DEV_PW + "\nFACTORY_PASSWORD=" + FAC_PW +
                 "\n");
}

// The source tree's files: those git tracks and those it would add, never a
// build folder or a run root (they hold installed copies of the secrets).
QStringList SourceFiles(const QString& source)
{
    // With -z git ends each name with a NUL and does not quote it, so names with spaces or
    // non-ASCII letters arrive unchanged. --others together with --exclude-standard adds the
    // untracked files that are not ignored.
    QProcess git;
    git.start(QStringLiteral("git"),
              {QStringLiteral("-C"), source, QStringLiteral("ls-files"), QStringLiteral("-z"),
               QStringLiteral("--cached"), QStringLiteral("--others"), QStringLiteral("--exclude-standard")});
    // A missing git, a timeout or an error gives an empty list; the caller's minimum count of
    // scanned files turns that into a failure.
    if (!git.waitForFinished(60000) || git.exitStatus() != QProcess::NormalExit || git.exitCode() != 0)
        return {};
    QStringList files;
    for (const QByteArray& name : git.readAllStandardOutput().split('\0'))
    {
        // The NUL after the last name leaves one empty piece at the end of the split.
        if (!name.isEmpty())
            files << QString::fromUtf8(name);
    }
    return files;
}

// Turns the status thrown by a refused change into a value, so that refusals and successes can be
// compared in the same way.
STATUS_T TrySet(eAccessLevel level, const QString& password)
{
    return StatusOf([&] { Access::SetAccess(level, password); });
}

class AccessTest : public ::testing::Test
{
protected:
    // The level is static and outlives the test object, so it is put back to user for the tests
    // that assume that start.
    void TearDown() override { Access::SetAccessIgnorePassword(eAccessUser); }
};
} // namespace

TEST_F(AccessTest, StartsAtUserAndNamesTheLevels)
{
    EXPECT_EQ(Access::GetAccess(), eAccessUser);
    EXPECT_EQ(Access::GetName(Access::GetAccess()), "user");
    EXPECT_FALSE(Access::IsFactoryAccessLocked());
    const char* names[] = {"user", "oem", "factory", "developer"};
    for (int i = 0; i < NUM_ACCESS_LEVEL; ++i)
    {
        EXPECT_EQ(Access::GetName(static_cast<eAccessLevel>(i)), names[i]);
        EXPECT_EQ(Access::GetLevelId(names[i]), i);
        // Names are looked up without regard to case.
        EXPECT_EQ(Access::GetLevelId(QString(names[i]).toUpper()), i);
    }
    EXPECT_EQ(Access::GetLevelId("Developer"), eAccessDeveloper);
    // The lockout level has no name that can be looked up, and a trailing blank is not trimmed:
    // "developer " is refused.
    for (const char* bad : {"root", "", "lockout", "developer "})
    {
        EXPECT_THROW(Access::GetLevelId(bad), STATUS_T) << bad;
        try
        {
            Access::GetLevelId(bad);
        }
        catch (STATUS_T s)
        {
            EXPECT_EQ(s, STATUS_BOOM_BAD_INDEX);
        }
    }
    // Valid levels run from 0 to 3, so -1 and 4 are the nearest values outside on either side.
    for (int level : {-1, 4, 99})
    {
        try
        {
            Access::GetName(static_cast<eAccessLevel>(level));
            ADD_FAILURE() << level;
        }
        catch (STATUS_T s)
        {
            EXPECT_EQ(s, STATUS_BOOM_BAD_INDEX);
        }
    }
}

// Lockout lies below user, which is 0. Compared as unsigned, a negative level would become a huge
// number and pass every check; the first row catches that.
TEST_F(AccessTest, VerifyAccessComparesSigned)
{
    struct Case
    {
        eAccessLevel current;
        eAccessLevel needed;
        bool passes;
    };
    const Case cases[] = {
        {eAccessLockout, eAccessUser, false},      {eAccessLockout, eAccessLockout, true},
        {eAccessUser, eAccessUser, true},          {eAccessUser, eAccessOEM, false},
        {eAccessFactory, eAccessDeveloper, false}, {eAccessDeveloper, eAccessFactory, true},
    };
    for (const Case& c : cases)
    {
        Access::SetAccessIgnorePassword(c.current);
        bool passed = true;
        try
        {
            // The caller chooses the status that is thrown on refusal; a plain return means the
            // level suffices.
            Access::VerifyAccess(c.needed, STATUS_PARAM_BAD_NAME);
        }
        catch (STATUS_T s)
        {
            EXPECT_EQ(s, STATUS_PARAM_BAD_NAME);
            passed = false;
        }
        EXPECT_EQ(passed, c.passes) << c.current << " needs " << c.needed;
        EXPECT_EQ(Access::IsAccess(c.needed), c.passes);
    }
}

// A password counts only when climbing to factory or developer, and it must be the one for the
// target level. Staying or going down ignores it: developer to factory with a wrong password
// succeeds, while factory to developer with the same one is refused. Climbing from user to OEM
// needs none. A refused change leaves the level where it was, as the `after` column shows.
TEST_F(AccessTest, PasswordRules)
{
    WriteTestSecrets();
    enum Pw
    {
        None,
        Wrong,
        Dev,
        Fac,
    };
    struct Case
    {
        eAccessLevel from;
        eAccessLevel to;
        Pw pw;
        STATUS_T status;
        eAccessLevel after;
    };
    const Case cases[] = {
        {eAccessUser, eAccessDeveloper, None, STATUS_BAD_CMD_ARG, eAccessUser},
        {eAccessUser, eAccessDeveloper, Wrong, STATUS_BAD_CMD_ARG, eAccessUser},
        {eAccessUser, eAccessDeveloper, Fac, STATUS_BAD_CMD_ARG, eAccessUser},
        {eAccessUser, eAccessDeveloper, Dev, STATUS_OK, eAccessDeveloper},
        {eAccessUser, eAccessFactory, Dev, STATUS_BAD_CMD_ARG, eAccessUser},
        {eAccessUser, eAccessFactory, Fac, STATUS_OK, eAccessFactory},
        {eAccessOEM, eAccessFactory, Wrong, STATUS_BAD_CMD_ARG, eAccessOEM},
        {eAccessLockout, eAccessFactory, None, STATUS_BAD_CMD_ARG, eAccessLockout},
        {eAccessLockout, eAccessDeveloper, Dev, STATUS_OK, eAccessDeveloper},
        {eAccessFactory, eAccessFactory, None, STATUS_OK, eAccessFactory},
        {eAccessFactory, eAccessDeveloper, Wrong, STATUS_BAD_CMD_ARG, eAccessFactory},
        {eAccessFactory, eAccessDeveloper, Dev, STATUS_OK, eAccessDeveloper},
        {eAccessDeveloper, eAccessDeveloper, None, STATUS_OK, eAccessDeveloper},
        {eAccessDeveloper, eAccessFactory, Wrong, STATUS_OK, eAccessFactory},
        {eAccessDeveloper, eAccessUser, None, STATUS_OK, eAccessUser},
        {eAccessFactory, eAccessOEM, Wrong, STATUS_OK, eAccessOEM},
        {eAccessUser, eAccessLockout, None, STATUS_OK, eAccessLockout},
        {eAccessUser, eAccessOEM, None, STATUS_OK, eAccessOEM},
    };
    for (const Case& c : cases)
    {
        // Each row starts from its own level, whatever the row before left behind.
        Access::SetAccessIgnorePassword(c.from);
        const QString pw = c.pw == Dev ? DEV_PW : c.pw == Fac ? FAC_PW : c.pw == Wrong ? "wrong" : "";
        EXPECT_EQ(TrySet(c.to, pw), c.status) << c.from << " -> " << c.to << " pw " << c.pw;
        EXPECT_EQ(Access::GetAccess(), c.after) << c.from << " -> " << c.to << " pw " << c.pw;
    }
}

TEST_F(AccessTest, PasswordsMatchOnlyWhole)
{
    WriteTestSecrets();
    const QString dev = DEV_PW;
    // Near misses: one character short, one too many, other case, a leading blank, a trailing
    // newline, a changed first character, and no password.
    for (const QString& near : {dev.left(dev.size() - 1), dev + "x", dev.toUpper(), " " + dev, dev + "\n",
                                QString(dev).replace(0, 1, "X"), QString()})
    {
        EXPECT_EQ(TrySet(eAccessDeveloper, near), STATUS_BAD_CMD_ARG) << near.toStdString();
        EXPECT_EQ(Access::GetAccess(), eAccessUser);
    }
    EXPECT_TRUE(Secrets::Matches("abc", "abc"));
    EXPECT_FALSE(Secrets::Matches("abc", "abd"));
    EXPECT_FALSE(Secrets::Matches("ab", "abc"));
    // The explicit length of 4 keeps the NUL inside the array. A comparison that stopped at the
    // NUL would take the two for equal.
    EXPECT_FALSE(Secrets::Matches(QByteArray("abc\0", 4), "abc"));
    EXPECT_FALSE(Secrets::Matches("", ""));
}

TEST_F(AccessTest, LoweringSetsTheLockedFlag)
{
    // The flag is separate from the level and static too, so it is cleared first to give a known
    // start.
    Access::SetFactoryAccessUnlocked();
    Access::SetAccessIgnorePassword(eAccessDeveloper);
    EXPECT_FALSE(Access::IsFactoryAccessLocked());
    // Going down from developer to OEM needs no password but locks factory access; only the
    // explicit unlock below clears the flag again.
    Access::SetAccess(eAccessOEM, QString());
    EXPECT_TRUE(Access::IsFactoryAccessLocked());
    Access::SetFactoryAccessUnlocked();
    EXPECT_FALSE(Access::IsFactoryAccessLocked());
}

TEST_F(AccessTest, WithoutSecretsEveryPasswordIsRefused)
{
    // No secrets file in the root and none beside the test executable.
    ASSERT_FALSE(QFileInfo::exists(Secrets::DefaultPath()));
    for (const QString& pw : {QString(), QString("x"), QString(DEV_PW)})
    {
        EXPECT_EQ(TrySet(eAccessDeveloper, pw), STATUS_BAD_CMD_ARG);
        EXPECT_EQ(TrySet(eAccessFactory, pw), STATUS_BAD_CMD_ARG);
    }
    // Refused attempts must not create a secrets file as a side effect.
    EXPECT_FALSE(QFileInfo::exists(Secrets::Path()));
    // A level already above still moves freely.
    Access::SetAccessIgnorePassword(eAccessDeveloper);
    EXPECT_EQ(TrySet(eAccessFactory, "x"), STATUS_OK);
}

TEST_F(AccessTest, AnEmptySecretMatchesNothing)
{
    WriteSecrets("[General]\nDEVELOPER_PASSWORD=\nFACTORY_PASSWORD=\"\"\n");
    EXPECT_EQ(TrySet(eAccessDeveloper, ""), STATUS_BAD_CMD_ARG);
    EXPECT_EQ(TrySet(eAccessFactory, ""), STATUS_BAD_CMD_ARG);
}

TEST_F(AccessTest, DefaultSecretsAreCopiedOwnerOnlyAndNeverOverwritten)
{
    const QString def = TempRoot::Path() + "/default-secrets.ini";
    {
        // The inner scope closes the file, so its text is on disk before InstallFrom reads it.
        QFile f(def);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("[General]\nFACTORY_PASSWORD=") + FAC_PW + "\n");
    }
    ASSERT_TRUE(Secrets::InstallFrom(def));
    const QFileInfo info(Secrets::Path());
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                            QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                            QFileDevice::WriteOther | QFileDevice::ExeOther;
    // Masks out the owner's bits; no group or other permission may remain.
    EXPECT_EQ(info.permissions() & others, QFileDevice::Permissions());
    EXPECT_TRUE(info.permissions() & QFileDevice::ReadOwner);
    EXPECT_EQ(TrySet(eAccessFactory, FAC_PW), STATUS_OK);

    QFile f(def);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("[General]\nFACTORY_PASSWORD=other\n");
    f.close();
    // With a secrets file already in place this still reports success, but keeps the old contents
    // although the default has changed.
    ASSERT_TRUE(Secrets::InstallFrom(def));
    // The accepted password above left the level at factory, where asking for factory again needs
    // no password. Without this step "other" would be accepted for that reason.
    Access::SetAccessIgnorePassword(eAccessUser);
    EXPECT_EQ(TrySet(eAccessFactory, "other"), STATUS_BAD_CMD_ARG);
    // Also shows that no partial or temporary copy stays behind; default-secrets.ini does not
    // match the pattern.
    EXPECT_EQ(QDir(TempRoot::Path()).entryList(QStringList{"secrets*"}, QDir::Files),
              QStringList{"secrets.ini"});
}

// The instrument's passwords stand in its default secrets file and nowhere
// else of the sources, and never reach the log.
TEST_F(AccessTest, PasswordsStayInTheSecretsFile)
{
    const QString source = QStringLiteral(ZEL_SOURCE_DIR);
    ASSERT_FALSE(source.isEmpty());
    const QString defaults = source + "/src/base/defaults/secrets.ini";
    QSettings secrets(defaults, QSettings::IniFormat);
    const QByteArray dev = secrets.value(Access::DEVELOPER_PASSWORD_KEY).toString().toUtf8();
    const QByteArray fac = secrets.value(Access::FACTORY_PASSWORD_KEY).toString().toUtf8();
    // A very short password could turn up in unrelated files by chance, and an empty one is
    // contained in everything, so the search needs a minimum length.
    ASSERT_GE(dev.size(), 8);
    ASSERT_GE(fac.size(), 8);

    int scanned = 0;
    for (const QString& rel : SourceFiles(source))
    {
        if (rel == "src/base/defaults/secrets.ini")
            continue;
        QFile f(source + QLatin1Char('/') + rel);
        // Git also lists tracked files that have been deleted from the working tree; those cannot
        // be opened and are not counted.
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray content = f.readAll();
        ++scanned;
        EXPECT_FALSE(content.contains(dev)) << rel.toStdString();
        EXPECT_FALSE(content.contains(fac)) << rel.toStdString();
    }
    // Guards against a search that passes because it looked at nothing.
    EXPECT_GT(scanned, 10);

    // Use them, right and wrong, and look at the log.
    QFile::copy(defaults, Secrets::Path());
    DebugLog("access test", nullptr, true, INFO_INT);
    EXPECT_EQ(TrySet(eAccessFactory, QString::fromUtf8(fac)), STATUS_OK);
    EXPECT_EQ(TrySet(eAccessDeveloper, QString::fromUtf8(dev)), STATUS_OK);
    // Back to user, so that the next attempt is a climb and its password is really checked.
    Access::SetAccessIgnorePassword(eAccessUser);
    EXPECT_EQ(TrySet(eAccessDeveloper, QString::fromUtf8(fac)), STATUS_BAD_CMD_ARG);
    DebugLog("access test done", nullptr, true, INFO_INT);
    QFile log(FileNames::PathInVolume(fvUSER, FileNames::DEBUG_LOG_FILE));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    // This line was logged after the attempts, so finding it shows that the log covers them and
    // that the missing passwords mean something.
    EXPECT_TRUE(text.contains("access test done"));
    EXPECT_FALSE(text.contains(dev));
    EXPECT_FALSE(text.contains(fac));
}
