// The temporary files of writes cut short by a kill, in a firmware process:
// the next boot removes the writers' own temporary files from every volume,
// one line in the debug log each, and leaves every other file alone.

#include "blackbox/CalibratedHost.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
const char* const VOLUMES[] = {"user",   "factory",     "fingerprint", "dev",     "version",
                               "backup", "diagnostics", "analytics",   "selftest"};

QString RemovedLine(const QString& path)
{
    return " : FileManager : Removed the temporary file " + path + " of an interrupted write\n";
}

class TemporaryFilesBlackBoxTest : public CalibratedHost
{
protected:
    static QString VolumePath(const char* volume, const QString& name)
    {
        return TempRoot::Path() + '/' + volume + '/' + name;
    }
    static QByteArray Read(const QString& path)
    {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        return file.readAll();
    }
    static void Plant(const QString& path)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        file.write("left over");
    }
};
} // namespace

TEST_F(TemporaryFilesBlackBoxTest, TheBootRemovesOnlyTheWritersTemporaryFiles)
{
    const struct
    {
        const char* name;
        bool removed;
    } cases[] = {
        {".calwhitecube.bin.tmp-cube", true},             // a cube written in parts
        {".params.ini.tmp-Ab12Cd", true},                 // a whole-file write or an upload
        {"..calwhitecube.bin.tmp-cube.tmp-Q1w2E3", true}, // the first part of a cube
        {".factorymanager.ini.tmp-Xy34Zw.lock", true},    // the settings writer's lock beside one
        {".tmp-cube", false},
        {".notes.tmp-Ab12C", false},
        {".notes.tmp-Ab12Cd.bak", false},
        {"notes.tmp-Ab12Cd", false},
        {"calwhitecube.bin.tmp-cube", false},
        {".hidden", false},
        {"kept.bin", false},
    };
    for (const char* volume : VOLUMES)
    {
        ASSERT_TRUE(QDir().mkpath(TempRoot::Path() + '/' + volume));
        for (const auto& c : cases)
            ASSERT_NO_FATAL_FAILURE(Plant(VolumePath(volume, c.name)));
    }
    const int earlier = m_Fw.LogText().size();
    ASSERT_NO_FATAL_FAILURE(Boot());

    const QString log = m_Fw.LogText().mid(earlier);
    for (const char* volume : VOLUMES)
        for (const auto& c : cases)
        {
            const QString path = VolumePath(volume, c.name);
            EXPECT_EQ(QFile::exists(path), !c.removed) << path.toStdString();
            EXPECT_EQ(log.count(RemovedLine(path)), c.removed ? 1 : 0) << path.toStdString();
        }
    EXPECT_EQ(log.count(" : FileManager : Removed the temporary file "), 9 * 4);
    // What the hosts see of a volume is as it was.
    EXPECT_EQ(Command("FILE LIST dev"),
              QString("FILE 0x00 calwhitecube.bin.tmp-cube kept.bin notes.tmp-Ab12Cd"));
}

// A kill while the factory white calibration writes its cube leaves the
// cube's temporary file; the next boot removes it, the cube stored before
// is whole, and the next calibration saves its cube.
TEST_F(TemporaryFilesBlackBoxTest, ACubeSaveKilledHalfWayLeavesNothingAfterTheNextBoot)
{
    ASSERT_NO_FATAL_FAILURE(BootProvisioned(true));
    const QString cube = VolumePath("factory", "calwhitecube.bin");
    const QString temp = VolumePath("factory", ".calwhitecube.bin.tmp-cube");
    const QByteArray stored = Read(cube);
    const QString listed = Command("FILE LIST factory");
    ASSERT_TRUE(listed.startsWith("FILE 0x00 ")) << listed.toStdString();

    // The save can end between the sight of its file and the kill: then
    // the run is done, and the next one is killed instead.
    bool leftOver = false;
    for (int attempt = 0; attempt < 3 && !leftOver; ++attempt)
    {
        if (attempt > 0)
        {
            ASSERT_NO_FATAL_FAILURE(Boot());
            ASSERT_TRUE(WaitForBootLearn(*m_Host));
        }
        const QByteArray ahead = Read(cube);
        Scene("CAL");
        ASSERT_EQ(RunOnceWarm("CALWHITE RUN FACTORY FORCE"), QString("CALWHITE 0x05 1000 45000"));
        ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(temp); }, 60000, 1));
        m_Host.reset();
        m_Fw.Kill();
        leftOver = QFileInfo::exists(temp);
        // A save cut short leaves the cube it would have replaced.
        if (leftOver)
            EXPECT_EQ(Read(cube), ahead);
    }
    ASSERT_TRUE(leftOver);
    EXPECT_LT(QFileInfo(temp).size(), stored.size());
    const QByteArray before = Read(cube);

    const int earlier = m_Fw.LogText().size();
    ASSERT_NO_FATAL_FAILURE(Boot());
    EXPECT_FALSE(QFileInfo::exists(temp));
    EXPECT_EQ(m_Fw.LogText().mid(earlier).count(RemovedLine(temp)), 1);
    EXPECT_EQ(Read(cube), before);
    EXPECT_EQ(Command("FILE LIST factory"), listed);
    ASSERT_TRUE(WaitForBootLearn(*m_Host));
    Scene("CAL");
    ASSERT_EQ(RunOnceWarm("CALWHITE RUN FACTORY FORCE"), QString("CALWHITE 0x05 1000 45000"));
    EXPECT_EQ(Finish("CALWHITE"), QString("CALWHITE 0x00"));
    EXPECT_FALSE(QFileInfo::exists(temp));
    EXPECT_EQ(QFileInfo(cube).size(), stored.size());
}

// The settings writer before the present one left "<file>.XXXXXX" beside a
// settings file when it was cut at its rename: the boot removes those beside
// the firmware's own settings files (one line each), and no other file, so a
// host's file of a name a host may give stays, and FILE DELETE reaches it.
TEST_F(TemporaryFilesBlackBoxTest, TheBootRemovesWhatTheEarlierSettingsWriterLeft)
{
    const struct
    {
        const char* volume; // empty: the root
        const char* name;
        bool removed;
    } cases[] = {
        {"user", "params.ini.DvGLkj", true},
        {"user", "buttons.ini.Q1w2E3", true},
        {"factory", "camera.ini.Ab3xYz", true},
        {"factory", "motorpositions.ini.QQQQQQ", true},
        {"factory", "factorymanager.ini.k9Z0aa", true},
        {"", "secrets.ini.Xy12Ab", true},
        {"user", "params.ini.abc123", false},
        {"user", "notes.ini.DvGLkj", false},
        {"user", "camera.ini.Ab3xYz", false},
        {"factory", "camera.ini.Ab3xY", false},
    };
    const auto path = [](const char* volume, const char* name)
    { return *volume ? VolumePath(volume, name) : TempRoot::Path() + '/' + name; };
    for (const auto& c : cases)
    {
        if (*c.volume)
        {
            ASSERT_TRUE(QDir().mkpath(TempRoot::Path() + '/' + c.volume));
        }
        ASSERT_NO_FATAL_FAILURE(Plant(path(c.volume, c.name)));
    }
    const int earlier = m_Fw.LogText().size();
    ASSERT_NO_FATAL_FAILURE(Boot());
    const QString log = m_Fw.LogText().mid(earlier);
    for (const auto& c : cases)
    {
        const QString p = path(c.volume, c.name);
        EXPECT_EQ(QFile::exists(p), !c.removed) << p.toStdString();
        EXPECT_EQ(log.count(RemovedLine(p)), c.removed ? 1 : 0) << p.toStdString();
    }
    const QStringList listed = Command("FILE LIST user").split(' ');
    EXPECT_TRUE(listed.contains("params.ini.abc123")) << listed.join(' ').toStdString();
    EXPECT_FALSE(listed.contains("params.ini.DvGLkj")) << listed.join(' ').toStdString();
    EXPECT_EQ(Command("FILE DELETE user params.ini.abc123"), QString("FILE 0x00"));
}

// Nothing the firmware reads or writes goes through the system's temporary
// folder: not a password check (the secrets file read into memory), not a
// parameter's save, not a calibration or a measurement. An empty folder sees
// no file made, opened or renamed in it (the kernel's notifications tell), and
// a folder that cannot be written changes nothing. Each read of a settings
// file still sees the file as a host rewrote it, with the same size and time
// of change as before.
TEST_F(TemporaryFilesBlackBoxTest, NothingGoesThroughTheSystemsTemporaryFolder)
{
    const QString empty = TempRoot::Path() + "/system-tmp";
    const QString notAFolder = TempRoot::Path() + "/system-tmp-file";
    ASSERT_TRUE(QDir().mkpath(empty));
    ASSERT_NO_FATAL_FAILURE(Plant(notAFolder));
    ProvisionedRoot::WriteFactoryCubes(TempRoot::Path());
    for (const QString& tmp : {empty, notAFolder})
    {
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(
                      watch, QFile::encodeName(QFileInfo(tmp).isDir() ? tmp : notAFolder).constData(),
                      IN_ALL_EVENTS & ~(IN_ACCESS | IN_CLOSE_NOWRITE)),
                  0);
        qputenv("TMPDIR", QFile::encodeName(tmp));
        ProvisionedRoot::Write(TempRoot::Path());
        ASSERT_NO_FATAL_FAILURE(Boot());
        ASSERT_TRUE(WaitForBootLearn(*m_Host));

        // Right passwords: a wrong one soon waits out its back-off unchecked.
        for (int i = 0; i < 100; ++i)
        {
            EXPECT_EQ(Command(i % 2 ? "ACCESS SET LEVEL FACTORY test-fac-pw"
                                    : "ACCESS SET LEVEL DEVELOPER test-dev-pw"),
                      QString("ACCESS 0x00"))
                << i;
            EXPECT_EQ(Command(QStringLiteral("PARAM SET CALWHITETIMEOUT %1").arg(10 + i % 20)),
                      QString("PARAM 0x00"));
        }
        ASSERT_NO_FATAL_FAILURE(Calibrate());
        Scene("MEAS", "TCS05");
        ASSERT_TRUE(Measure());
        ExpectNearTruth(Refls(), Truth(), 0.5, 0.2, tmp.toStdString());

        // A host rewrites the user parameters twice, with the same size and
        // time of change: each save after a rewrite keeps what the host wrote.
        const QString params = VolumePath("user", "params.ini");
        struct stat first = {};
        const QByteArray before = Read(params);
        for (const char* mark : {"HOSTKEY=aaaa", "HOSTKEY=bbbb"})
        {
            const QByteArray bytes = before + mark + "\n";
            EXPECT_EQ(Ask(*m_Host, QStringLiteral("FILE PUT user params.ini 0 !"), bytes),
                      QString("FILE 0x00"));
            struct stat now = {};
            ASSERT_EQ(::stat(QFile::encodeName(params).constData(), &now), 0);
            if (first.st_size == 0)
                first = now;
            ASSERT_EQ(now.st_size, first.st_size) << "the same size";
            const struct timespec times[2] = {first.st_mtim, first.st_mtim};
            ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(params).constData(), times, 0), 0);
            EXPECT_EQ(Command("PARAM SET MEASFRAMESTOAVERAGE 2"), QString("PARAM 0x00"));
            EXPECT_TRUE(Read(params).contains(mark)) << mark;
        }

        m_Host.reset();
        ASSERT_EQ(m_Fw.Terminate(), 0);
        char events[4096];
        const ssize_t n = ::read(watch, events, sizeof events);
        EXPECT_LE(n, 0) << tmp.toStdString() << ": " << n << " bytes of events";
        ::close(watch);
        if (QFileInfo(tmp).isDir())
        {
            EXPECT_EQ(
                QDir(tmp).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                QStringList());
        }
    }
    qunsetenv("TMPDIR");
}
