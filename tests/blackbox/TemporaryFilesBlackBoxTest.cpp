// The temporary files of writes cut short by a kill, in a firmware process:
// the next boot removes the writers' own temporary files from every volume,
// one line in the debug log each, and leaves every other file alone.

#include "blackbox/CalibratedHost.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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
