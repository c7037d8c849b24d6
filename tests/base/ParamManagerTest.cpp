/*
 * Checks the parameter table, the manager that holds its values, and the settings files behind it.
 * Values are set through the manager and then looked for in the files, or written straight into
 * the files and then looked for in the manager, so both directions are covered. The access level
 * is shared by the process, and it decides which rows the text calls can see and which a reset
 * reaches. Tests that write files before the first Instance() call count on the manager not
 * existing yet, so each needs a fresh process and an empty root.
 */
#include "base/ParamManager.h"
#include "base/Access.h"
#include "base/DebugLoggerTask.h"
#include "base/FileNames.h"
#include "support/StatusOf.h"
#include "support/TempRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSettings>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace
{
// Includes lockout and OEM, which no table row carries, so the visibility check also runs at
// levels without parameters of their own.
const eAccessLevel LEVELS[] = {eAccessLockout, eAccessUser, eAccessOEM, eAccessFactory, eAccessDeveloper};

// Goes round the manager, the way a host would put a file there, so any text can be tried, valid
// or not.
void WriteRaw(FileVolume volume, const QByteArray& body)
{
    // In a fresh root the volume's folder may not exist yet, and opening a file does not create
    // it.
    QDir().mkpath(FileNames::VolumeDir(volume));
    QFile f(FileNames::PathInVolume(volume, ParamManager::PARAMS_FILE));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(body);
}

// A file that cannot be opened reads as empty text.
QString FileText(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
}

// A value inside the range that is not the default.
int32_t OtherValue(const ParamDef& d)
{
    // Steps down only when the default is already the maximum. For MOTORRUNSPEED, 5025 becomes
    // 5026.
    return d.m_Defaultval < d.m_Maximum ? d.m_Defaultval + 1 : d.m_Defaultval - 1;
}

class ParamsTest : public ::testing::Test
{
protected:
    // The level outlives the fixture, so it is put back for whatever runs next in the process.
    void TearDown() override { Access::SetAccessIgnorePassword(eAccessUser); }
};
} // namespace

TEST(ParamTable, RowsAreWellFormed)
{
    QSet<QString> names;
    int perLevel[NUM_ACCESS_LEVEL] = {};
    for (const ParamDef& d : g_ParamDefs)
    {
        const QString name = QString::fromLatin1(d.m_Name);
        EXPECT_FALSE(names.contains(name)) << d.m_Name;
        names.insert(name);
        // The calls accept names in any case, as the lower-case ones below show, so the table
        // keeps a single spelling.
        EXPECT_EQ(name, name.toUpper()) << d.m_Name;
        EXPECT_LE(d.m_Minimum, d.m_Defaultval) << d.m_Name;
        EXPECT_LE(d.m_Defaultval, d.m_Maximum) << d.m_Name;
        // An assertion that stops the test, because the level is used as an index into perLevel
        // just below.
        ASSERT_GE(d.m_Access, eAccessUser) << d.m_Name;
        ASSERT_LT(d.m_Access, NUM_ACCESS_LEVEL) << d.m_Name;
        ++perLevel[d.m_Access];
        // No row uses a lookup list or asks for an event; a row that starts to do so has to change
        // this test too.
        EXPECT_EQ(d.m_Lookup, nullptr) << d.m_Name;
        EXPECT_EQ(d.m_NumLookup, 0u) << d.m_Name;
        EXPECT_FALSE(d.m_bEmitEvent) << d.m_Name;
    }
    // The level counts add up to the total: 13 + 0 + 80 + 29 = 122. Adding a row means changing
    // the total here, its level's count and the size check in FreshRootHasEveryDefault.
    EXPECT_EQ(names.size(), 122);
    EXPECT_EQ(perLevel[eAccessUser], 13);
    EXPECT_EQ(perLevel[eAccessOEM], 0);
    EXPECT_EQ(perLevel[eAccessFactory], 80);
    EXPECT_EQ(perLevel[eAccessDeveloper], 29);
    // Kept as the instrument spells them.
    EXPECT_TRUE(names.contains("DISABLESLIDERENFORECMENT"));
}

TEST(ParamTable, LevelsMapToTheirLayers)
{
    EXPECT_EQ(ParamManager::FileForLevel(eAccessUser), TempRoot::Path() + "/user/params.ini");
    EXPECT_EQ(ParamManager::FileForLevel(eAccessFactory), TempRoot::Path() + "/factory/params.ini");
    // OEM and developer share one file, so four levels map to three files.
    EXPECT_EQ(ParamManager::FileForLevel(eAccessOEM), TempRoot::Path() + "/dev/params.ini");
    EXPECT_EQ(ParamManager::FileForLevel(eAccessDeveloper), TempRoot::Path() + "/dev/params.ini");
}

TEST(ParamTable, CStyleNumbers)
{
    struct Case
    {
        const char* text;
        bool ok;
        // Ignored when ok is false.
        int32_t value;
    };
    // The prefix picks the base as in C: 0x is hex and a leading 0 is octal, so "010" is 8 and
    // "09" fails on its 9. The whole text must be a number that fits 32 bits: 2147483647 passes
    // and 2147483648 does not.
    const Case cases[] = {
        {"0x10", true, 16},
        {"0X1f", true, 31},
        {"010", true, 8},
        {"0", true, 0},
        {"49", true, 49},
        {"-5", true, -5},
        {"-0x10", true, -16},
        {"2147483647", true, INT32_MAX},
        {"-2147483648", true, INT32_MIN},
        {"2147483648", false, 0},
        {"0x100000000", false, 0},
        {"ten", false, 0},
        {"", false, 0},
        {"0x", false, 0},
        {"09", false, 0},
        {"12abc", false, 0},
        {"1.5", false, 0},
        {"1 2", false, 0},
    };
    for (const Case& c : cases)
    {
        // A marker value: after a failed parse it must still be there, so callers keep what they
        // had.
        int32_t v = 12345;
        EXPECT_EQ(ParamManager::ParseCInteger(c.text, &v), c.ok) << c.text;
        if (c.ok)
            EXPECT_EQ(v, c.value) << c.text;
        else
            EXPECT_EQ(v, 12345) << c.text;
    }
}

TEST_F(ParamsTest, FreshRootHasEveryDefault)
{
    ParamManager* pm = ParamManager::Instance();
    for (const ParamDef& d : g_ParamDefs)
        EXPECT_EQ(pm->GetInt(d.m_Name), d.m_Defaultval) << d.m_Name;
    EXPECT_EQ(pm->GetAllParams().size(), 122);
    // The list is compared with a sorted copy of itself, which shows that it is handed out in
    // order.
    QStringList sorted = pm->GetAllParams();
    sorted.sort();
    EXPECT_EQ(pm->GetAllParams(), sorted);
    EXPECT_EQ(pm->GetInt("debugloglevel"), 128);
}

TEST_F(ParamsTest, EveryParameterIsSavedInTheFileOfItsLevel)
{
    ParamManager* pm = ParamManager::Instance();
    // A reset reaches the current level and those below, so the highest level is needed to cover
    // the whole table.
    Access::SetAccessIgnorePassword(eAccessDeveloper);
    pm->SetAllToDefaultsAndSave();
    for (const ParamDef& d : g_ParamDefs)
    {
        // OEM is left out because its file is the developer one.
        for (eAccessLevel level : {eAccessUser, eAccessFactory, eAccessDeveloper})
        {
            QSettings file(ParamManager::FileForLevel(level), QSettings::IniFormat);
            // Paths are compared rather than levels, since two levels can share a file. A
            // parameter must be in its own file and absent from the other two.
            const bool own = ParamManager::FileForLevel(level) == ParamManager::FileForLevel(d.m_Access);
            EXPECT_EQ(file.contains(d.m_Name), own) << d.m_Name << " level " << level;
            if (own)
            {
                EXPECT_EQ(file.value(d.m_Name).toString(), QString::number(d.m_Defaultval)) << d.m_Name;
            }
        }
    }
    for (eAccessLevel level : {eAccessUser, eAccessFactory, eAccessDeveloper})
    {
        const QFileInfo info(ParamManager::FileForLevel(level));
        // Others and the group may not write the settings files.
        EXPECT_FALSE(info.permissions() & QFileDevice::WriteOther) << level;
        EXPECT_FALSE(info.permissions() & QFileDevice::WriteGroup) << level;
        // No temporary files are left beside it.
        EXPECT_EQ(QDir(info.absolutePath()).entryList(QDir::Files), QStringList{"params.ini"});
    }
}

TEST_F(ParamsTest, SetValuesPersistAcrossLoadInTheirOwnFile)
{
    ParamManager* pm = ParamManager::Instance();
    Access::SetAccessIgnorePassword(eAccessDeveloper);
    // One parameter from each of the three files: user, factory and developer.
    const char* names[] = {"CALWHITETIMEOUT", "MOTORRUNSPEED", "DEBUGLOGLEVEL"};
    for (const char* name : names)
    {
        const ParamDef* def = nullptr;
        for (const ParamDef& d : g_ParamDefs)
            if (qstrcmp(d.m_Name, name) == 0)
                def = &d;
        // Stops the test before def is used, should a name have left the table.
        ASSERT_NE(def, nullptr);
        pm->SetString(name, QString::number(OtherValue(*def)));
        // Read back through a separate QSettings object, so this sees what reached the disk and
        // not the manager's memory.
        QSettings file(ParamManager::FileForLevel(def->m_Access), QSettings::IniFormat);
        EXPECT_EQ(file.value(name).toInt(), OtherValue(*def)) << name;
    }
    pm->SetString("CALWHITETIMEOUT", "0x10");
    // Loading again proves that the values came from the files: hex 0x10 is 16, and the other two
    // are their defaults plus one, 5025 + 1 and 128 + 1.
    pm->Load();
    EXPECT_EQ(pm->GetInt("CALWHITETIMEOUT"), 16);
    EXPECT_EQ(pm->GetInt("MOTORRUNSPEED"), 5026);
    EXPECT_EQ(pm->GetInt("DEBUGLOGLEVEL"), 129);

    pm->SetString("CALWHITETIMEOUT", "010");
    EXPECT_EQ(pm->GetInt("CALWHITETIMEOUT"), 8);
    // The reset is saved at once, as the load that follows still gives the default 24. The name is
    // in lower case to show that this call ignores case as well.
    pm->SetToDefault("calwhitetimeout");
    pm->Load();
    EXPECT_EQ(pm->GetInt("CALWHITETIMEOUT"), 24);
}

TEST_F(ParamsTest, RefusalsKeepTheOldValue)
{
    ParamManager* pm = ParamManager::Instance();
    // Sets a value that differs from the default 24, so a refusal that fell back to the default
    // would be noticed.
    pm->SetString("CALWHITETIMEOUT", "30");
    struct Case
    {
        const char* name;
        const char* value;
        STATUS_T status;
    };
    // Text that is no number gives the same status as a number out of range. "-0x1" parses, to -1,
    // and is then refused by the range.
    const Case cases[] = {
        {"CALWHITETIMEOUT", "49", STATUS_PARAM_BAD_RANGE},
        {"CALWHITETIMEOUT", "0", STATUS_PARAM_BAD_RANGE},
        {"CALWHITETIMEOUT", "ten", STATUS_PARAM_BAD_RANGE},
        {"CALWHITETIMEOUT", "-0x1", STATUS_PARAM_BAD_RANGE},
        {"NOSUCHPARAM", "1", STATUS_PARAM_BAD_NAME},
        {"", "1", STATUS_PARAM_BAD_NAME},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StatusOf([&] { pm->SetString(c.name, c.value); }), c.status) << c.name << "=" << c.value;
    EXPECT_EQ(pm->GetInt("CALWHITETIMEOUT"), 30);
    EXPECT_EQ(StatusOf([&] { pm->SetInt("CALWHITETIMEOUT", 49); }), STATUS_PARAM_BAD_RANGE);
    EXPECT_EQ(StatusOf([&] { pm->SetInt("MOTORRUNSPEED", 999); }), STATUS_PARAM_BAD_RANGE);
    EXPECT_EQ(StatusOf([&] { pm->SetInt("NOSUCHPARAM", 1); }), STATUS_PARAM_BAD_NAME);
    EXPECT_EQ(StatusOf([&] { pm->GetInt("NOSUCHPARAM"); }), STATUS_PARAM_BAD_NAME);
    EXPECT_EQ(StatusOf([&] { pm->GetString("NOSUCHPARAM"); }), STATUS_PARAM_BAD_NAME);
    EXPECT_EQ(StatusOf([&] { pm->SetToDefault("NOSUCHPARAM"); }), STATUS_PARAM_BAD_NAME);
    // Loading again shows that the refused values did not reach the file either.
    pm->Load();
    EXPECT_EQ(pm->GetInt("CALWHITETIMEOUT"), 30);
}

TEST_F(ParamsTest, ParametersAboveTheLevelLookUnknownToTheTextForms)
{
    ParamManager* pm = ParamManager::Instance();
    for (eAccessLevel level : LEVELS)
    {
        Access::SetAccessIgnorePassword(level);
        for (const ParamDef& d : g_ParamDefs)
        {
            // A hidden parameter answers exactly like one that does not exist, so the status does
            // not reveal that it is there.
            const STATUS_T expected = level >= d.m_Access ? STATUS_OK : STATUS_PARAM_BAD_NAME;
            // The inner check runs when GetString returns a value; when it throws, StatusOf gives
            // the status for the outer check.
            EXPECT_EQ(StatusOf([&] { EXPECT_EQ(pm->GetString(d.m_Name), QString::number(d.m_Defaultval)); }),
                      expected)
                << d.m_Name << " at " << level;
            // The integer form pays no attention to the level, so the firmware's own code can read
            // its settings at any level.
            EXPECT_EQ(pm->GetInt(d.m_Name), d.m_Defaultval) << d.m_Name;
        }
    }
    // Hidden for writing too, and nothing changes.
    Access::SetAccessIgnorePassword(eAccessUser);
    EXPECT_EQ(StatusOf([&] { pm->SetString("DEBUGLOGLEVEL", "96"); }), STATUS_PARAM_BAD_NAME);
    EXPECT_EQ(StatusOf([&] { pm->SetToDefault("MOTORRUNSPEED"); }), STATUS_PARAM_BAD_NAME);
    EXPECT_EQ(pm->GetInt("DEBUGLOGLEVEL"), 128);
}

TEST_F(ParamsTest, DefaultsAtALevelResetOnlyThatLevelAndBelow)
{
    ParamManager* pm = ParamManager::Instance();
    // One value per level, all away from their defaults, so each reset below shows which levels it
    // reached. SetInt also saves, which the load at the end relies on to bring 6000 back.
    pm->SetInt("CALWHITETIMEOUT", 30);
    pm->SetInt("MOTORRUNSPEED", 6000);
    pm->SetInt("DEBUGLOGLEVEL", 150);
    Access::SetAccessIgnorePassword(eAccessUser);
    // At user level just the 30 goes back to 24; the factory and developer values stay.
    pm->SetAllToDefaultsAndSave();
    EXPECT_EQ(pm->GetInt("CALWHITETIMEOUT"), 24);
    EXPECT_EQ(pm->GetInt("MOTORRUNSPEED"), 6000);
    EXPECT_EQ(pm->GetInt("DEBUGLOGLEVEL"), 150);
    Access::SetAccessIgnorePassword(eAccessFactory);
    // This form changes the values in memory and leaves the files alone.
    pm->SetAllToDefaults();
    EXPECT_EQ(pm->GetInt("MOTORRUNSPEED"), 5025);
    EXPECT_EQ(pm->GetInt("DEBUGLOGLEVEL"), 150);
    pm->Load(); // the factory reset was not saved
    EXPECT_EQ(pm->GetInt("MOTORRUNSPEED"), 6000);
    EXPECT_EQ(pm->GetInt("CALWHITETIMEOUT"), 24);
}

TEST(ParamFiles, FileValuesAreReadAtConstruction)
{
    // The files must be in place before the first Instance() call, because the constructor reads
    // them. Each holds one parameter of its own level.
    WriteRaw(fvUSER, "[General]\nCALWHITETIMEOUT=12\n");
    WriteRaw(fvFACTORY, "[General]\nMOTORRUNSPEED=7000\n");
    WriteRaw(fvDEV, "[General]\nUSETHREADEDPROCESSING=0\n");
    ParamManager* pm = ParamManager::Instance();
    EXPECT_EQ(pm->GetInt("CALWHITETIMEOUT"), 12);
    EXPECT_EQ(pm->GetInt("MOTORRUNSPEED"), 7000);
    EXPECT_EQ(pm->GetInt("USETHREADEDPROCESSING"), 0);
}

TEST(ParamFiles, ValuesAreLoadedAsWrittenAndOddOnesReported)
{
    // One line for each kind of oddity: a number below the range, a word, a good value, a list, a
    // number too big for 32 bits, and bytes that form no setting.
    WriteRaw(fvFACTORY, "[General]\nMOTORRUNSPEED=500\nMOTORSTARTSPEED=fast\nACCELEROMETERTOL=45\n"
                        "LEDBLINKDUTYCYCLE=1,2\nSHAKEDEBOUNCE=99999999999\n\x01\x02garbage\n");
    // A parameter in another level's file is not read from there.
    WriteRaw(fvUSER, "[General]\nMOTORFILTERSINSTALLED=40\nCALWHITETIMEOUT=-3\n");
    ParamManager* pm = ParamManager::Instance();
    // Out of range is kept as written; a text that is no number reads as 0.
    EXPECT_EQ(pm->GetInt("MOTORRUNSPEED"), 500);
    EXPECT_EQ(pm->GetInt("MOTORSTARTSPEED"), 0);
    EXPECT_EQ(pm->GetInt("ACCELEROMETERTOL"), 45);
    EXPECT_EQ(pm->GetInt("LEDBLINKDUTYCYCLE"), 0);
    EXPECT_EQ(pm->GetInt("SHAKEDEBOUNCE"), 0);
    // The user file's 40 is ignored, because this parameter belongs to another file, and the
    // default 32 stands.
    EXPECT_EQ(pm->GetInt("MOTORFILTERSINSTALLED"), 32);
    EXPECT_EQ(pm->GetInt("CALWHITETIMEOUT"), -3);
    // The warnings go to the debug log in the user volume; each odd value must be named there, and
    // the good one must not.
    const QString log = FileText(FileNames::PathInVolume(fvUSER, FileNames::DEBUG_LOG_FILE));
    for (const char* name :
         {"MOTORRUNSPEED", "MOTORSTARTSPEED", "LEDBLINKDUTYCYCLE", "SHAKEDEBOUNCE", "CALWHITETIMEOUT"})
        EXPECT_TRUE(log.contains(QStringLiteral("WARN - ")) && log.contains(name)) << name;
    EXPECT_FALSE(log.contains("ACCELEROMETERTOL"));

    // The next save writes the values back as they were loaded, not the defaults.
    pm->SetInt("ACCELEROMETERTOL", 46);
    const QString factory = FileText(ParamManager::FileForLevel(eAccessFactory));
    EXPECT_TRUE(factory.contains("MOTORRUNSPEED=500")) << factory.toStdString();

    // The same holds for a load at run time; setting through the table keeps its range check.
    WriteRaw(fvFACTORY, "[General]\nMOTORRUNSPEED=9000\nACCELEROMETERTOL=47\n");
    pm->Load();
    EXPECT_EQ(pm->GetInt("MOTORRUNSPEED"), 9000);
    EXPECT_EQ(pm->GetInt("ACCELEROMETERTOL"), 47);
    // The refused call leaves the loaded 9000 in place; it does not fall back to the default 5025.
    EXPECT_EQ(StatusOf([&] { pm->SetInt("MOTORRUNSPEED", 500); }), STATUS_PARAM_BAD_RANGE);
    EXPECT_EQ(pm->GetInt("MOTORRUNSPEED"), 9000);
}

TEST(ParamFiles, ARewriteOfOneSizeWithinOneTickIsLoadedAndKeptBySaves)
{
    WriteRaw(fvFACTORY, "[General]\nMOTORRUNSPEED=7000\n");
    const QByteArray path = QFile::encodeName(ParamManager::FileForLevel(eAccessFactory));
    // The file's times are noted before the manager reads it, so that they can be put on the
    // second file.
    struct stat first = {};
    ASSERT_EQ(::stat(path.constData(), &first), 0);
    ParamManager* pm = ParamManager::Instance();
    EXPECT_EQ(pm->GetInt("MOTORRUNSPEED"), 7000);
    // A host's file of the same size, put in the same tick of the file clock.
    WriteRaw(fvFACTORY, "[General]\nMOTORRUNSPEED=8000\n");
    const struct timespec times[2] = {first.st_mtim, first.st_mtim};
    // 7000 and 8000 have the same length, so with the old time put back neither size nor time
    // shows the change. A load that relied on these would keep 7000.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
    pm->Load();
    EXPECT_EQ(pm->GetInt("MOTORRUNSPEED"), 8000);
    // Saving another parameter of the same file must carry the newly loaded 8000 along and not an
    // older copy.
    pm->SetInt("ACCELEROMETERTOL", 46);
    EXPECT_TRUE(FileText(ParamManager::FileForLevel(eAccessFactory)).contains("MOTORRUNSPEED=8000"));
}

TEST(ParamFiles, LoggingThresholdComesFromTheParameter)
{
    // The first log call of the process starts the logging thread, which
    // creates the parameter manager and reads the threshold.
    WriteRaw(fvDEV, "[General]\nDEBUGLOGLEVEL=150\n");
    DebugLog("first line", nullptr, false, INFO_INT);
    // The level 150 from the file gives the warning threshold, so the info line above falls below
    // it.
    EXPECT_EQ(DebugLoggerTask::Instance()->Threshold(), WARN_INT);
    // A QObject belongs to the thread that created it, so this shows that the logging thread made
    // the manager.
    EXPECT_EQ(ParamManager::Instance()->thread(), DebugLoggerTask::Instance());
}

TEST(ParamFiles, UnknownLoggingLevelCountsAsInfo)
{
    WriteRaw(fvDEV, "[General]\nDEBUGLOGLEVEL=100\n");
    DebugLog("first line", nullptr, false, INFO_INT);
    // The parameter keeps the 100 as written; the fallback to info applies to the logger's
    // threshold alone.
    EXPECT_EQ(ParamManager::Instance()->GetInt("DEBUGLOGLEVEL"), 100);
    EXPECT_EQ(DebugLoggerTask::Instance()->Threshold(), INFO_INT);
}

TEST(ParamFiles, AFailedSaveIsReportedNotAnsweredAsSuccess)
{
    ParamManager* pm = ParamManager::Instance();
    // A plain file where the factory volume should be: nothing can be written there.
    QFile blocker(FileNames::VolumeDir(fvFACTORY));
    // The factory folder must not exist yet, or this open fails and the test stops here.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The parameter itself belongs to the user file, yet the call fails, because a save covers all
    // layers and reports a failure in any of them.
    EXPECT_EQ(StatusOf([&] { pm->SetInt("CALWHITETIMEOUT", 30); }), STATUS_PARAM_BAD_FILE);
    // The other layers were still written.
    QSettings user(ParamManager::FileForLevel(eAccessUser), QSettings::IniFormat);
    EXPECT_EQ(user.value("CALWHITETIMEOUT").toInt(), 30);
}

// A save that finds the files as its last save left them, with the same values,
// writes nothing; one that finds a file changed under it (a host's file of the
// same size and time of change) or a value changed writes the values again.
TEST(ParamFiles, ASaveWritesWhateverDiffersFromTheValuesAndNothingElse)
{
    ParamManager* pm = ParamManager::Instance();
    pm->SetInt("CALWHITETIMEOUT", 30);
    const QString user = ParamManager::FileForLevel(eAccessUser);
    const QByteArray path = QFile::encodeName(user);
    struct stat saved = {};
    // The inode number serves as the sign of a write: a save puts a new file in place of the old
    // one, so the same number afterwards means that nothing was written.
    ASSERT_EQ(::stat(path.constData(), &saved), 0);
    pm->SetInt("CALWHITETIMEOUT", 30);
    struct stat again = {};
    ASSERT_EQ(::stat(path.constData(), &again), 0);
    EXPECT_EQ(again.st_ino, saved.st_ino) << "nothing new: not written";

    const QString text = FileText(user);
    ASSERT_TRUE(text.contains("CALWHITETIMEOUT=30"));
    QString changed = text;
    // The edit puts 31 where the manager still holds 30, and adds a key that the table does not
    // know.
    changed.replace("CALWHITETIMEOUT=30", "CALWHITETIMEOUT=31").append("HOSTKEY=1\n");
    WriteRaw(fvUSER, changed.toUtf8());
    // The old time is put back, so the time of change does not give the edit away.
    const struct timespec times[2] = {saved.st_mtim, saved.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
    // The manager's value does not change here, so the save has to compare with the file's
    // contents to find the 31.
    pm->SetInt("CALWHITETIMEOUT", 30);
    EXPECT_TRUE(FileText(user).contains("CALWHITETIMEOUT=30"));
    // The unknown key survives, so a save updates the parameters in the file as it stands and does
    // not start from an empty one.
    EXPECT_TRUE(FileText(user).contains("HOSTKEY=1"));

    // The opposite case: the file is as the last save left it and the value is new.
    pm->SetInt("CALWHITETIMEOUT", 29);
    EXPECT_TRUE(FileText(user).contains("CALWHITETIMEOUT=29"));
    pm->Load();
    EXPECT_EQ(pm->GetInt("CALWHITETIMEOUT"), 29);
}
