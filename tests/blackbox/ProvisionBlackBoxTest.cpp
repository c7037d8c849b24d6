// `zelsim provision` ended at any moment, beside a running firmware or
// another provisioning, and the firmware processes that host tools and test
// fixtures start: a root is either as it was or a whole unit that measures
// the simulated world's truth, and no firmware outlives its starter.

#include "blackbox/FirmwareProcess.h"
#include "host/Provisioning.h"
#include "host/client/CommandClient.h"
#include "host/BoundProcess.h"
#include "support/ControlClient.h"
#include "support/HostAsk.h"
#include "support/TempRoot.h"
#include "support/WaitFor.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
constexpr int PROVISION_MS = 300000;

// Every entry under `root` with its kind, size and time, and the content of the small files.
QStringList Listing(const QString& root)
{
    QStringList lines;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
    {
        const QFileInfo entry(it.next());
        QString line = entry.filePath().mid(root.size()) + QLatin1Char(' ');
        if (entry.isSymLink())
            line += QStringLiteral("link ") + entry.symLinkTarget();
        else if (entry.isDir())
            line += QStringLiteral("dir");
        else
        {
            line += QStringLiteral("%1 %2").arg(entry.size()).arg(entry.lastModified().toMSecsSinceEpoch());
            QFile file(entry.filePath());
            if (entry.isFile() && entry.size() < (1 << 20) && file.open(QIODevice::ReadOnly))
                line += QLatin1Char(' ') +
                        QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md5).toHex();
        }
        lines << line;
    }
    lines.sort();
    return lines;
}

// A root as a host leaves it before its provisioning: the test passwords and a file of its own.
void WriteFreshRoot(const QString& root)
{
    ASSERT_TRUE(QDir().mkpath(root + "/user"));
    ASSERT_TRUE(FirmwareProcess::WriteTestSecrets(root));
    QFile own(root + "/user/keep.txt");
    ASSERT_TRUE(own.open(QIODevice::WriteOnly));
    own.write("the host's own\n");
}

// A child that SIGINT ends, as it would a program started from a terminal,
// also where this test runs with SIGINT ignored (a shell's background job).
class InterruptibleProcess : public BoundProcess
{
protected:
    void setupChildProcess() override
    {
        BoundProcess::setupChildProcess();
        ::signal(SIGINT, SIG_DFL);
    }
};

void CopyTree(const QString& from, const QString& to)
{
    BoundProcess copy;
    copy.start("cp", {"-a", from, to});
    ASSERT_TRUE(copy.waitForFinished(120000));
    ASSERT_EQ(copy.exitCode(), 0) << copy.readAllStandardError().toStdString();
}

InterruptibleProcess* StartProvisioning(const QString& root)
{
    auto* zelsim = new InterruptibleProcess;
    zelsim->start(ZEL_ZELSIM_PATH, {"provision", root, "--firmware", FirmwareProcess::ExecutablePath()});
    EXPECT_TRUE(zelsim->waitForStarted(10000));
    return zelsim;
}

// The children of `pid` now (its firmware while one runs).
std::vector<pid_t> ChildrenOf(qint64 pid)
{
    std::vector<pid_t> children;
    for (const QString& task :
         QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
    {
        QFile file(QStringLiteral("/proc/%1/task/%2/children").arg(pid).arg(task));
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray& word : file.readAll().split(' '))
                if (!word.trimmed().isEmpty())
                    children.push_back(static_cast<pid_t>(word.trimmed().toInt()));
    }
    return children;
}

QString Canonical(const QString& path)
{
    return QFileInfo(path).canonicalFilePath();
}

// The folder's inode, 0 when there is none.
ino_t Inode(const QString& path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// A process that has gone, or has ended and waits for its parent to collect it
// (its main thread a zombie with no other thread left: those hold its files).
bool Ended(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    const int end = text.lastIndexOf(')');
    const QByteArray state = text.mid(end + 2, 1);
    return (state == "Z" || state == "X") && QDir(QStringLiteral("/proc/%1/task").arg(pid))
                                                     .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                                                     .size() <= 1;
}

// A firmware on `root`: the white and side-sensor calibrations, then a
// measurement of TCS09. A whole unit runs them without FORCE and ends each
// 0x00; any root that ends the measurement 0x00 reads the truth within 0.5 %.
void ExpectNoResultOffTheTruth(const QString& root, bool whole, const std::string& what)
{
    FirmwareProcess fw(root);
    ASSERT_TRUE(fw.StartAndWaitForBoot()) << what << fw.LogText().toStdString();
    CommandClient host;
    ASSERT_TRUE(host.Connect("127.0.0.1", fw.TcpPort())) << what;
    ASSERT_EQ(Ask(host, "ACCESS SET level factory test-fac-pw"), QString("ACCESS 0x00")) << what;
    ASSERT_TRUE(WaitForBootLearn(host)) << what;
    const QString socket = ControlClient::SocketPath(root);
    const auto scene = [&](const char* slider, const char* sample)
    {
        const QJsonObject answer = ControlClient::AskOnce(
            socket, QByteArray(R"({"op": "scene.set", "scene": {"type": "head", "slider": ")") + slider +
                        R"(", "sample": ")" + sample + R"("}})");
        EXPECT_TRUE(answer.value("ok").toBool()) << what;
    };
    const QString force = whole ? QString() : QStringLiteral(" FORCE");
    const auto run = [&](const QString& noun, const QString& command)
    {
        const QString started = StartWhenWarm(host, command);
        return started.section(' ', 1, 1) == QLatin1String("0x05") ? FinishOperation(host, noun) : started;
    };
    scene("CAL", "plaque");
    const QString white = run("CALWHITE", "CALWHITE RUN" + force);
    scene("MEAS", "trap");
    const QString side = run("CALSIDESENSOR", "CALSIDESENSOR RUN" + force);
    scene("MEAS", "TCS09");
    const QString meas = run("MEAS", "MEAS RUN" + force + " SIMPLE");
    if (whole)
    {
        EXPECT_EQ(white, QString("CALWHITE 0x00")) << what;
        EXPECT_EQ(side, QString("CALSIDESENSOR 0x00")) << what;
        EXPECT_EQ(meas, QString("MEAS 0x00")) << what;
    }
    if (meas == QLatin1String("MEAS 0x00"))
    {
        const QStringList words = Ask(host, "MEAS GET REFLS").split(' ', Qt::SkipEmptyParts);
        const QJsonArray truth =
            ControlClient::AskOnce(socket, R"({"op": "truth.get"})").value("curve").toArray();
        ASSERT_GE(words.size(), 33) << what;
        ASSERT_EQ(truth.size(), 31) << what;
        for (int i = 0; i < 31; ++i)
            EXPECT_NEAR(words[words.size() - 31 + i].toDouble(), truth[i].toDouble(), 0.5)
                << what << " at " << 400 + 10 * i << " nm";
    }
    EXPECT_EQ(fw.Terminate(), 0) << what;
}

class ProvisionBlackBox : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // One whole unit made once, copied for the cases that re-provision a unit.
        s_Unit = Canonical(TempRoot::Path()) + "/unit";
        WriteFreshRoot(s_Unit);
        BoundProcess zelsim;
        zelsim.start(ZEL_ZELSIM_PATH, {"provision", s_Unit, "--firmware", FirmwareProcess::ExecutablePath()});
        ASSERT_TRUE(zelsim.waitForFinished(PROVISION_MS));
        ASSERT_EQ(zelsim.exitCode(), 0) << zelsim.readAllStandardError().toStdString();
    }
    static QString s_Unit;
};
QString ProvisionBlackBox::s_Unit;

TEST_F(ProvisionBlackBox, AProvisioningEndedAtAnyMomentLeavesTheRootAsItWasOrAWholeUnit)
{
    ASSERT_TRUE(QFileInfo::exists(Provisioning::MarkerPath(s_Unit)));
    enum eBefore
    {
        NONE,  // no root yet
        FRESH, // a root without the factory's data
        UNIT   // a provisioned unit
    };
    enum eCut
    {
        STAGED,  // the path appears under the staging folder
        SAID,    // zelsim says the step
        REPLACED // the root is another folder than before
    };
    const struct
    {
        eCut kind;
        const char* cut;
        int signal;
        eBefore before;
        bool whole;   // the root a whole unit afterwards, else as it was
        bool measure; // a firmware then calibrates and measures on the root
    } cases[] = {
        {STAGED, "lock", SIGKILL, NONE, false, false},
        {STAGED, "root/user/keep.txt", SIGKILL, FRESH, false, false},
        {STAGED, "root/factory/measplaneffcube.bin", SIGTERM, FRESH, false, false},
        {STAGED, "root/factory/mastercalwhitecube.bin", SIGKILL, FRESH, false, false},
        {STAGED, "root/factory/calwhitecube.bin", SIGKILL, UNIT, false, false},
        {STAGED, "root/factory/calblackcube.bin", SIGTERM, FRESH, false, true},
        {STAGED, "root/factory/lutrgb.bin", SIGKILL, FRESH, false, false},
        {STAGED, "root/factory/motorpositions.ini", SIGTERM, UNIT, false, false},
        {STAGED, "root/sim/control.sock", SIGKILL, FRESH, false, false},
        {SAID, "the slider's reference SLIDERCAL", SIGTERM, UNIT, false, true},
        {SAID, "the slider's reference SLIDERMEAS", SIGINT, FRESH, false, false},
        {STAGED, "root/sim/provisioned", SIGKILL, UNIT, false, false},
        {REPLACED, "", SIGKILL, UNIT, true, true},
        {REPLACED, "", SIGTERM, FRESH, true, true},
        {REPLACED, "", SIGKILL, NONE, true, false},
    };
    int row = 0;
    for (const auto& c : cases)
    {
        const std::string what =
            (c.kind == REPLACED ? std::string("the root replaced") : std::string(c.cut)) + " (row " +
            std::to_string(++row) + ")";
        const QString root = Canonical(TempRoot::Path()) + QStringLiteral("/cut%1").arg(row);
        if (c.before == FRESH)
            WriteFreshRoot(root);
        else if (c.before == UNIT)
            CopyTree(s_Unit, root);
        ASSERT_FALSE(::testing::Test::HasFatalFailure()) << what;
        const QStringList before = Listing(root);
        const ino_t folderBefore = Inode(root);
        const QString folder = Provisioning::StagingFolder(root);
        const QString staged = folder + QLatin1Char('/') + QLatin1String(c.cut);

        std::unique_ptr<InterruptibleProcess> zelsim(StartProvisioning(root));
        QByteArray said;
        std::vector<pid_t> firmware;
        const auto cut = [&]
        {
            switch (c.kind)
            {
            case STAGED:
                return QFileInfo::exists(staged) || QFileInfo(staged).isSymLink();
            case SAID:
                return said.contains(c.cut);
            case REPLACED:
                return Inode(root) != folderBefore;
            }
            return false;
        };
        ASSERT_TRUE(WaitFor(
            [&]
            {
                said += zelsim->readAllStandardError();
                for (pid_t child : ChildrenOf(zelsim->processId()))
                    if (std::find(firmware.begin(), firmware.end(), child) == firmware.end())
                        firmware.push_back(child);
                return cut() || zelsim->state() == QProcess::NotRunning;
            },
            PROVISION_MS, 1))
            << what;
        if (zelsim->state() == QProcess::Running)
        {
            ::kill(static_cast<pid_t>(zelsim->processId()), c.signal);
            ASSERT_TRUE(zelsim->waitForFinished(30000)) << what;
            // Once the root is replaced, what is left to do may end before the signal comes.
            EXPECT_TRUE(zelsim->exitStatus() == QProcess::CrashExit || (c.whole && zelsim->exitCode() == 0))
                << what;
        }
        else // the last steps after the root's replacement can be quicker than a poll
        {
            EXPECT_TRUE(c.whole) << what << " ended before the cut: " << said.constData();
            EXPECT_EQ(zelsim->exitCode(), 0) << what << said.constData();
        }
        // Whatever firmware it started ends with it.
        for (pid_t pid : firmware)
            EXPECT_TRUE(WaitFor([pid] { return Ended(pid); }, 10000))
                << what << ": firmware " << pid << " runs on";
        // A SIGTERM or SIGINT takes what was staged with it; after a SIGKILL the next provisioning clears it.
        if (c.signal != SIGKILL)
        {
            EXPECT_FALSE(QFileInfo::exists(folder)) << what << ": the staging folder stays";
        }

        const QStringList after = Listing(root);
        if (!c.whole)
            EXPECT_EQ(after, before) << what;
        else
        {
            EXPECT_NE(after, before) << what;
            EXPECT_TRUE(QFileInfo::exists(Provisioning::MarkerPath(root))) << what;
            // The unit keeps what the root held, and no commander of the provisioning's firmware.
            EXPECT_EQ(QFileInfo::exists(root + "/user/keep.txt"), c.before != NONE) << what;
            EXPECT_FALSE(QFileInfo::exists(root + "/commander")) << what;
        }
        if (c.measure)
            ExpectNoResultOffTheTruth(root, c.whole || c.before == UNIT, what);
        QDir(root).removeRecursively();
        QDir(folder).removeRecursively();
    }
}

TEST_F(ProvisionBlackBox, TheNextProvisioningAfterAKilledOneMakesAWholeUnit)
{
    const QString root = Canonical(TempRoot::Path()) + "/again";
    WriteFreshRoot(root);
    std::unique_ptr<InterruptibleProcess> killed(StartProvisioning(root));
    const QString cube = Provisioning::StagingFolder(root) + "/root/factory/calsidesensorcube.bin";
    ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(cube) || killed->state() == QProcess::NotRunning; },
                        PROVISION_MS, 1));
    ::kill(static_cast<pid_t>(killed->processId()), SIGKILL);
    ASSERT_TRUE(killed->waitForFinished(30000));
    ASSERT_TRUE(QFileInfo::exists(cube)) << "the killed provisioning's stage stays until the next one";

    std::unique_ptr<InterruptibleProcess> next(StartProvisioning(root));
    ASSERT_TRUE(next->waitForFinished(PROVISION_MS));
    ASSERT_EQ(next->exitCode(), 0) << next->readAllStandardError().toStdString();
    EXPECT_FALSE(QFileInfo::exists(Provisioning::StagingFolder(root)));
    EXPECT_TRUE(QFileInfo::exists(root + "/user/keep.txt"));
    EXPECT_FALSE(QFileInfo::exists(root + "/commander"));
    ExpectNoResultOffTheTruth(root, true, "provisioned after a killed provisioning");
}

TEST_F(ProvisionBlackBox, IsRefusedBesideARunningFirmwareOrAnotherProvisioning)
{
    const QString root = Canonical(TempRoot::Path()) + "/busy";
    WriteFreshRoot(root);
    {
        FirmwareProcess fw(root);
        ASSERT_TRUE(fw.StartAndWaitForBoot()) << fw.LogText().toStdString();
        const QStringList before = Listing(root + "/factory");
        std::unique_ptr<InterruptibleProcess> refused(StartProvisioning(root));
        ASSERT_TRUE(refused->waitForFinished(60000));
        EXPECT_EQ(refused->exitCode(), 1);
        EXPECT_TRUE(refused->readAllStandardError().contains("a firmware runs on " + root.toUtf8()));
        EXPECT_EQ(Listing(root + "/factory"), before);
        EXPECT_FALSE(QFileInfo::exists(Provisioning::StagingFolder(root)));
        // The firmware runs on, undisturbed.
        CommandClient host;
        ASSERT_TRUE(host.Connect("127.0.0.1", fw.TcpPort()));
        EXPECT_EQ(Ask(host, "ACCESS SET level factory test-fac-pw"), QString("ACCESS 0x00"));
        EXPECT_EQ(fw.Terminate(), 0);
    }
    std::unique_ptr<InterruptibleProcess> first(StartProvisioning(root));
    ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(Provisioning::StagingFolder(root) + "/root"); },
                        PROVISION_MS, 1));
    std::unique_ptr<InterruptibleProcess> second(StartProvisioning(root));
    ASSERT_TRUE(second->waitForFinished(60000));
    EXPECT_EQ(second->exitCode(), 1);
    EXPECT_TRUE(second->readAllStandardError().contains("another provisioning of " + root.toUtf8()));
    ASSERT_TRUE(first->waitForFinished(PROVISION_MS));
    EXPECT_EQ(first->exitCode(), 0) << first->readAllStandardError().toStdString();
    EXPECT_TRUE(QFileInfo::exists(Provisioning::MarkerPath(root)));
}

TEST_F(ProvisionBlackBox, FourStartedTogetherLeaveOneWholeUnit)
{
    // What a whole unit holds: the suite's unit's files, by path and size (the sockets left out).
    const auto files = [](const QString& root)
    {
        QStringList lines;
        for (const QString& folder : {QStringLiteral("/factory"), QStringLiteral("/sim")})
        {
            QDirIterator it(root + folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext())
            {
                const QFileInfo entry(it.next());
                lines << QStringLiteral("%1 %2").arg(entry.filePath().mid(root.size())).arg(entry.size());
            }
        }
        lines.sort();
        return lines;
    };
    const QStringList unit = files(s_Unit);
    ASSERT_FALSE(unit.isEmpty());
    for (int round = 1; round <= 3; ++round)
    {
        const QString parent = Canonical(TempRoot::Path()) + QStringLiteral("/together%1").arg(round);
        const QString root = parent + "/root";
        WriteFreshRoot(root);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        std::vector<std::unique_ptr<InterruptibleProcess>> provisionings;
        for (int i = 0; i < 4; ++i)
            provisionings.emplace_back(StartProvisioning(root));
        int made = 0;
        for (const auto& zelsim : provisionings)
        {
            ASSERT_TRUE(zelsim->waitForFinished(PROVISION_MS)) << "round " << round;
            const QByteArray said = zelsim->readAllStandardError();
            if (zelsim->exitCode() == 0)
            {
                ++made;
            }
            else
            {
                EXPECT_TRUE(said.contains("another provisioning of " + root.toUtf8()))
                    << "round " << round << ": " << said.constData();
            }
        }
        EXPECT_GE(made, 1) << "round " << round;
        // One unit, whole, with the root's own files, and nothing beside it.
        EXPECT_TRUE(QFileInfo::exists(Provisioning::MarkerPath(root))) << "round " << round;
        EXPECT_TRUE(QFileInfo::exists(root + "/user/keep.txt")) << "round " << round;
        EXPECT_EQ(files(root), unit) << "round " << round;
        EXPECT_EQ(
            QDir(parent).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList{"root"})
            << "round " << round;
        if (round == 3)
            ExpectNoResultOffTheTruth(root, true, "the unit of four provisionings at once");
        QDir(parent).removeRecursively();
    }
}

// The unit takes the root's place by a rename, which a mount point cannot
// take: refused before anything is built. The provisioning runs in a mount
// namespace of its own, with the root mounted there.
class MountedRootProcess : public InterruptibleProcess
{
public:
    enum eMount
    {
        TMPFS, // a file system of its own
        BIND   // the root bound onto itself: the same file system as its parent's
    };
    MountedRootProcess(const QString& root, eMount mount) : m_Root(QFile::encodeName(root)), m_Mount(mount) {}
    static constexpr int NO_NAMESPACE = 125;

protected:
    void setupChildProcess() override
    {
        InterruptibleProcess::setupChildProcess();
        // Between fork and exec: system calls only. The child has one thread, as a user namespace needs.
        if (::geteuid() == 0 ? ::unshare(CLONE_NEWNS) != 0 : !EnterUserAndMountNamespace())
            ::_exit(NO_NAMESPACE);
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(NO_NAMESPACE);
        const int mounted =
            m_Mount == TMPFS ? ::mount("tmpfs", m_Root.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16m")
                             : ::mount(m_Root.constData(), m_Root.constData(), nullptr, MS_BIND, nullptr);
        if (mounted != 0)
            ::_exit(NO_NAMESPACE);
    }

private:
    static bool WriteProcFile(const char* path, const char* text, size_t size)
    {
        const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
        const bool ok = fd >= 0 && ::write(fd, text, size) == static_cast<ssize_t>(size);
        if (fd >= 0)
            ::close(fd);
        return ok;
    }
    static bool EnterUserAndMountNamespace()
    {
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return false;
        char map[64];
        const int uidSize = std::snprintf(map, sizeof map, "0 %u 1", static_cast<unsigned>(uid));
        if (!WriteProcFile("/proc/self/setgroups", "deny", 4) ||
            !WriteProcFile("/proc/self/uid_map", map, static_cast<size_t>(uidSize)))
            return false;
        const int gidSize = std::snprintf(map, sizeof map, "0 %u 1", static_cast<unsigned>(gid));
        return WriteProcFile("/proc/self/gid_map", map, static_cast<size_t>(gidSize));
    }

    QByteArray m_Root;
    eMount m_Mount;
};

TEST_F(ProvisionBlackBox, ARootThatIsAMountPointIsRefusedBeforeAnythingIsBuilt)
{
    for (const MountedRootProcess::eMount mount : {MountedRootProcess::TMPFS, MountedRootProcess::BIND})
    {
        const std::string what = mount == MountedRootProcess::TMPFS ? "a tmpfs" : "a bind mount";
        const QString root = Canonical(TempRoot::Path()) + QStringLiteral("/mounted%1").arg(int(mount));
        WriteFreshRoot(root);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        const QStringList before = Listing(root);
        MountedRootProcess zelsim(root, mount);
        zelsim.start(ZEL_ZELSIM_PATH, {"provision", root, "--firmware", FirmwareProcess::ExecutablePath()});
        ASSERT_TRUE(zelsim.waitForStarted(10000));
        ASSERT_TRUE(zelsim.waitForFinished(PROVISION_MS)) << what;
        if (zelsim.exitCode() == MountedRootProcess::NO_NAMESPACE)
            GTEST_SKIP() << "this machine gives a process no mount namespace of its own";
        EXPECT_EQ(zelsim.exitCode(), 1) << what;
        const QByteArray said = zelsim.readAllStandardError();
        EXPECT_TRUE(said.contains(root.toUtf8() + " is a mount point")) << what << ": " << said.constData();
        EXPECT_FALSE(said.contains("the simulated factory's cubes")) << what << ": " << said.constData();
        EXPECT_FALSE(QFileInfo::exists(Provisioning::StagingFolder(root))) << what;
        EXPECT_EQ(Listing(root), before) << what;
    }
}

// A test fixture's firmware ends with the test process, however that ends.
TEST(FirmwareFixture, EndsWithTheProcessThatStartedIt)
{
    for (const int signal : {SIGKILL, SIGTERM, SIGINT})
    {
        const QString root = TempRoot::Path() + QStringLiteral("/fixture%1").arg(signal);
        ASSERT_TRUE(QDir().mkpath(root));
        InterruptibleProcess holder;
        holder.start(ZEL_FIXTURE_HOLDER_PATH, {root});
        ASSERT_TRUE(holder.waitForStarted(10000));
        ASSERT_TRUE(
            WaitFor([&] { return holder.canReadLine() || holder.state() == QProcess::NotRunning; }, 60000))
            << signal;
        const pid_t firmware = static_cast<pid_t>(holder.readLine().trimmed().toLongLong());
        ASSERT_GT(firmware, 0) << signal;
        QFile log(root + "/user/debuglog");
        ASSERT_TRUE(WaitFor([&] { return Provisioning::FirmwareRunsOn(root); }, 60000))
            << signal << (Ended(firmware) ? " the firmware ended " : " the firmware runs ")
            << holder.readAllStandardError().toStdString()
            << (log.open(QIODevice::ReadOnly) ? log.readAll().right(3000).toStdString() : std::string());
        ::kill(static_cast<pid_t>(holder.processId()), signal);
        ASSERT_TRUE(holder.waitForFinished(30000)) << signal;
        EXPECT_TRUE(WaitFor([firmware] { return Ended(firmware); }, 10000)) << signal;
        EXPECT_FALSE(Provisioning::FirmwareRunsOn(root)) << signal;
    }
}
} // namespace
