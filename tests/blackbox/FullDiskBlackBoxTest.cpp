// A calibrated unit whose file system fills to the last byte: the firmware
// keeps answering while it runs and when it boots on the full disk, its saves
// fail with their statuses, nothing it had stored is lost, and once there is
// room again it logs what it dropped and measures the world's truth.
//
// The root is a small tmpfs in a mount namespace of this test process's own
// (a user namespace as well when it does not run as root), so filling it
// touches nothing else of the machine.

#include "blackbox/CalibratedHost.h"
#include "support/SkipReport.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QMap>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace
{
// Why the process could not have mounts of its own; empty when it has them.
QString g_NamespaceError;

bool WriteProcFile(const char* path, const QByteArray& text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text.constData(), static_cast<size_t>(text.size())) == text.size();
    ::close(fd);
    return ok;
}

QString SystemError(const char* what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

// Called first in main: a user namespace takes only a process that has one thread.
QString EnterPrivateMounts()
{
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (uid == 0)
    {
        if (::unshare(CLONE_NEWNS) != 0)
            return SystemError("unshare(CLONE_NEWNS)");
    }
    else
    {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return SystemError("unshare(CLONE_NEWUSER | CLONE_NEWNS)");
        if (!WriteProcFile("/proc/self/setgroups", "deny") ||
            !WriteProcFile("/proc/self/uid_map", QByteArray("0 ") + QByteArray::number(uid) + " 1") ||
            !WriteProcFile("/proc/self/gid_map", QByteArray("0 ") + QByteArray::number(gid) + " 1"))
            return SystemError("the user namespace's id maps");
    }
    // Nothing mounted here reaches the machine's own mounts.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return SystemError("mount --make-rprivate /");
    return QString();
}

// The provisioned root with its cubes (about 224 MiB), the calibrations'
// files and the logs fit.
constexpr const char* DISK_OPTIONS = "size=300m,mode=0755";
constexpr const char* FILL_FILE = "fill.bin";
constexpr const char* DROPPED = "Debug log lines dropped while the file could not be written: ";

class FullDiskBlackBoxTest : public CalibratedHost
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(g_NamespaceError.isEmpty()) << g_NamespaceError.toStdString();
        const QByteArray root = QFile::encodeName(TempRoot::Path());
        ASSERT_EQ(::mount("tmpfs", root.constData(), "tmpfs", MS_NOSUID | MS_NODEV, DISK_OPTIONS), 0)
            << SystemError("mount tmpfs").toStdString();
        m_Mounted = true;
        CalibratedHost::SetUp();
    }
    void TearDown() override
    {
        m_Host.reset();
        m_Fw.Kill();
        // Lazily: the test root's removal at exit then finds its own directory.
        if (m_Mounted)
            ::umount2(QFile::encodeName(TempRoot::Path()).constData(), MNT_DETACH);
    }

    static QString RootPath(const char* name) { return TempRoot::Path() + QLatin1Char('/') + name; }
    static uint64_t FreeBytes()
    {
        struct statvfs fs;
        EXPECT_EQ(::statvfs(QFile::encodeName(TempRoot::Path()).constData(), &fs), 0);
        return static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
    }
    // Appends to one file in writes of 1 MiB, 4 KiB, 512 bytes and 1 byte,
    // each size until the file system refuses it: the last page full as well.
    static void FillDisk()
    {
        const int fd = ::open(QFile::encodeName(RootPath(FILL_FILE)).constData(),
                              O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << SystemError("open the fill file").toStdString();
        const QByteArray block(1 << 20, 'f');
        for (size_t size : {size_t(1) << 20, size_t(4096), size_t(512), size_t(1)})
        {
            for (;;)
            {
                const ssize_t n = ::write(fd, block.constData(), size);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                {
                    ASSERT_EQ(errno, ENOSPC) << SystemError("fill").toStdString();
                    break;
                }
            }
        }
        ::close(fd);
        ASSERT_EQ(FreeBytes(), 0u);
    }
    static void MakeRoom() { ASSERT_TRUE(QFile::remove(RootPath(FILL_FILE))); }

    // Every file the unit keeps and its content's hash; the logs, the fill
    // file and the simulated world's own files left out.
    static QMap<QString, QByteArray> Stored()
    {
        QMap<QString, QByteArray> files;
        const QString root = TempRoot::Path() + QLatin1Char('/');
        QDirIterator it(TempRoot::Path(), QDir::Files | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
        {
            const QString relative = it.next().mid(root.size());
            if (relative == QLatin1String(FILL_FILE) || relative.startsWith(QLatin1String("sim/")) ||
                relative.startsWith(QLatin1String("user/debuglog")))
                continue;
            QFile file(it.filePath());
            EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << relative.toStdString();
            files.insert(relative, QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1));
        }
        return files;
    }

    // Boots without waiting on the debug log, which may not take a line:
    // the boot's last line on standard output, then the port's answer.
    void BootOnFullDisk()
    {
        const QString complete = QStringLiteral("ZEL FW Bootup Complete");
        const int before = m_Fw.StandardOutput().count(complete);
        m_Fw.Start();
        ASSERT_TRUE(WaitFor([&] { return m_Fw.StandardOutput().count(complete) > before; }, 30000))
            << m_Fw.StandardOutput().toStdString() << m_Fw.StandardError().toStdString();
        m_Host = std::make_unique<CommandClient>();
        ASSERT_TRUE(m_Host->Connect("127.0.0.1", m_Fw.TcpPort())) << m_Host->ErrorString().toStdString();
        ASSERT_EQ(Ask(*m_Host, "ACCESS SET level factory test-fac-pw"), QString("ACCESS 0x00"));
    }
    // Hosts connect, each a line in the log, until one line is printed but
    // not in the file: the debug log's last page is full.
    void ConnectUntilALineIsDropped()
    {
        const QString connected = QStringLiteral("TCPCommandSocket connected.");
        for (int n = 0; n < 200; ++n)
        {
            const int printed = m_Fw.StandardOutput().count(connected);
            CommandClient host;
            ASSERT_TRUE(host.Connect("127.0.0.1", m_Fw.TcpPort())) << n;
            // A line reaches standard output after the file has had it.
            ASSERT_TRUE(WaitFor([&] { return m_Fw.StandardOutput().count(connected) > printed; }, 10000))
                << n;
            if (m_Fw.LogText().count(connected) <= printed)
                return;
        }
        FAIL() << "every line reached the debug log";
    }
    // The process is still there and answers.
    void ExpectAnswering(const char* when)
    {
        EXPECT_EQ(Command("ACCESS GET LEVEL"), QString("ACCESS 0x00 factory")) << when;
        EXPECT_FALSE(m_Fw.StandardError().contains("terminate called")) << when;
    }

    // A white calibration on the full disk under lamps that have drifted since
    // the calibrations were stored, so the factory store it saves must change:
    // the save fails with 0xB1, the error log says which file, and the
    // measurement then finds no white calibration. The files stay as they were
    // (the callers compare them).
    void WhiteCalibrationOnTheFullDisk()
    {
        Optics(R"("lamp_drift": -0.25)");
        Scene("CAL");
        EXPECT_EQ(RunOnceWarm("CALWHITE RUN FORCE"), QString("CALWHITE 0x05 1000 45000"));
        EXPECT_EQ(Finish("CALWHITE"), QString("CALWHITE 0xB1"));
        const QString errors = Command("ERROR GET");
        EXPECT_TRUE(errors.contains(QRegularExpression("0xB1 - [A-Z_]+ - .*No space left on device")))
            << errors.toStdString();
        Scene("MEAS", "TCS09");
        EXPECT_EQ(RunOnceWarm("MEAS RUN FORCE SIMPLE"), QString("MEAS 0x85"));
        ExpectAnswering("calibrated on the full disk");
        Optics(R"("lamp_drift": 0)");
    }

    bool m_Mounted = false;
};

// Every command that saves a settings file, on the full disk: its failure
// status, the file's bytes kept, the old value after a boot; with room again
// the same command succeeds and its value outlives a restart.
TEST_F(FullDiskBlackBoxTest, SettingsSavesFailWholeAndKeepTheirFiles)
{
    struct Save
    {
        const char* file;
        QStringList before; // with room, each answering 0x00: a stored state to change
        QStringList change; // the last one saves; those before it answer 0x00
        const char* failure;
        const char* get; // the stored value, the same before and after the full disk
    };
    // clang-format off
    const Save saves[] = {
        {"user/params.ini", {}, {"PARAM SET CALWHITETIMEOUT 37"}, "PARAM 0x19", "PARAM GET CALWHITETIMEOUT"},
        {"factory/params.ini", {}, {"PARAM SET ACCELEROMETERTOL 31"}, "PARAM 0x19", "PARAM GET ACCELEROMETERTOL"},
        {"factory/camera.ini", {}, {"CAMERA SET GAINMEASURE RED 23"}, "CAMERA 0xB1", "CAMERA GET GAINMEASURE RED"},
        {"factory/motorpositions.ini", {}, {"MOTOR SET POSITION BLANK 12345"}, "MOTOR 0xB1", "MOTOR LIST"},
        {"user/buttons.ini", {}, {"BUTTON SET MEASURE MESSAGE"}, "BUTTON 0xB1", "BUTTON GET MEASURE"},
        {"fingerprint/serialnums.ini", {}, {"SERIALNUM SET MODEL ZEL520"}, "SERIALNUM 0xB1", "SERIALNUM GET MODEL"},
        {"factory/trimwell.ini", {"TRIMWELL SET VERSION 1.0", "TRIMWELL STORE"},
         {"TRIMWELL SET VERSION 2.5", "TRIMWELL STORE"}, "TRIMWELL 0xB1", "TRIMWELL GET VERSION"},
        {"factory/iccemanager.ini", {}, {"ICCE SET PARAM STANDARD ICCE_HIPCT 0.9"}, "ICCE 0xB1",
         "ICCE GET PARAM STANDARD ICCE_HIPCT"},
        {"factory/slider.ini", {}, {"SLIDER SET CALTHRESHOLD 40"}, "SLIDER 0xB1", "SLIDER GET CALTHRESHOLD"},
    };
    // clang-format on
    const auto fileBytes = [](const char* file)
    {
        QFile f(RootPath(file));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    };
    const auto ok = [](const QString& command, const QString& answer)
    { return answer.startsWith(command.section(' ', 0, 0) + " 0x00"); };

    ASSERT_NO_FATAL_FAILURE(BootProvisioned());
    QMap<QString, QString> old;
    QMap<QString, QByteArray> bytes;
    for (const Save& save : saves)
    {
        for (const QString& command : save.before)
            ASSERT_TRUE(ok(command, Command(command))) << command.toStdString();
        old[save.get] = Command(save.get);
        bytes[save.file] = fileBytes(save.file);
    }

    ASSERT_NO_FATAL_FAILURE(FillDisk());
    for (const Save& save : saves)
    {
        for (int i = 0; i + 1 < save.change.size(); ++i)
            EXPECT_TRUE(ok(save.change[i], Command(save.change[i]))) << save.change[i].toStdString();
        EXPECT_EQ(Command(save.change.last()), QString(save.failure)) << save.file;
        EXPECT_EQ(fileBytes(save.file), bytes[save.file]) << save.file;
    }
    ExpectAnswering("every save refused");
    ASSERT_EQ(m_Fw.Terminate(), 0) << m_Fw.StandardError().toStdString();
    ASSERT_NO_FATAL_FAILURE(BootOnFullDisk());
    for (const Save& save : saves)
    {
        EXPECT_EQ(Command(save.get), old[save.get]) << save.file;
        EXPECT_EQ(fileBytes(save.file), bytes[save.file]) << save.file;
    }

    ASSERT_NO_FATAL_FAILURE(MakeRoom());
    for (const Save& save : saves)
    {
        for (const QString& command : save.change)
            EXPECT_TRUE(ok(command, Command(command))) << command.toStdString();
        EXPECT_NE(fileBytes(save.file), bytes[save.file]) << save.file;
    }
    ASSERT_NO_FATAL_FAILURE(Restart());
    for (const Save& save : saves)
    {
        const QString now = Command(save.get);
        EXPECT_TRUE(ok(save.get, now)) << now.toStdString();
        EXPECT_NE(now, old[save.get]) << save.file;
    }
    // Nothing of an interrupted or refused save is left anywhere in the root.
    QDirIterator it(TempRoot::Path(), QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        EXPECT_FALSE(it.next().contains(".tmp-")) << it.filePath().toStdString();
}

TEST_F(FullDiskBlackBoxTest, AnswersOnAFullDiskAndMeasuresOnceThereIsRoom)
{
    ASSERT_NO_FATAL_FAILURE(BootProvisioned(true));
    ASSERT_NO_FATAL_FAILURE(Calibrate());

    // The disk fills under a calibrated unit: it measures the truth (its
    // calibrations live in memory), a file it is sent is refused, and a
    // calibration ends with the status of its save.
    const QMap<QString, QByteArray> stored = Stored();
    ASSERT_NO_FATAL_FAILURE(FillDisk());
    ASSERT_NO_FATAL_FAILURE(ConnectUntilALineIsDropped());
    ExpectAnswering("a line dropped");
    Scene("MEAS", "TCS09");
    ASSERT_TRUE(Measure());
    ExpectNearTruth(Refls(), Truth(), 0.5, 0.2, "on the full disk");
    EXPECT_EQ(Ask(*m_Host, "FILE PUT user note.txt 0 !", QByteArray(8192, 'n')), QString("FILE 0xB1"));
    ExpectAnswering("measured on the full disk");
    ASSERT_NO_FATAL_FAILURE(WhiteCalibrationOnTheFullDisk());
    ASSERT_EQ(m_Fw.Terminate(), 0) << m_Fw.StandardError().toStdString();
    EXPECT_EQ(Stored(), stored);

    // It boots on the full disk and answers; its calibration and measurement
    // end with their statuses.
    ASSERT_NO_FATAL_FAILURE(FillDisk());
    ASSERT_NO_FATAL_FAILURE(BootOnFullDisk());
    ExpectAnswering("booted on the full disk");
    ASSERT_TRUE(WaitForBootLearn(*m_Host));
    ASSERT_NO_FATAL_FAILURE(WhiteCalibrationOnTheFullDisk());
    EXPECT_EQ(Stored(), stored);

    // Room again: the running unit's next line (a host connecting) comes
    // after the count of those it dropped, and the log holds whole lines only.
    ASSERT_NO_FATAL_FAILURE(MakeRoom());
    CommandClient second;
    ASSERT_TRUE(second.Connect("127.0.0.1", m_Fw.TcpPort()));
    ASSERT_TRUE(m_Fw.WaitForLog(DROPPED)) << m_Fw.LogText().toStdString();
    const QRegularExpressionMatch count =
        QRegularExpression(QStringLiteral(" : DebugLoggerTask : ") + DROPPED + "(\\d+)\n")
            .match(m_Fw.LogText());
    ASSERT_TRUE(count.hasMatch());
    EXPECT_GT(count.captured(1).toInt(), 0);
    const QRegularExpression whole(QStringLiteral(
        R"(^(DEBUG|INFO|WARN|ERROR|FATAL) - (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)-\d\d-\d{4} )"));
    for (const QString& line : m_Fw.LogText().split('\n', Qt::SkipEmptyParts))
        EXPECT_TRUE(whole.match(line).hasMatch()) << line.toStdString();
    ASSERT_EQ(m_Fw.Terminate(), 0) << m_Fw.StandardError().toStdString();
    EXPECT_EQ(Stored(), stored);

    // The next boot calibrates and measures the truth.
    ASSERT_NO_FATAL_FAILURE(Boot());
    ASSERT_TRUE(WaitForBootLearn(*m_Host));
    ASSERT_NO_FATAL_FAILURE(Calibrate());
    Scene("MEAS", "TCS09");
    ASSERT_TRUE(Measure());
    ExpectNearTruth(Refls(), Truth(), 0.5, 0.2, "with room again");
}
} // namespace

int main(int argc, char** argv)
{
    g_NamespaceError = EnterPrivateMounts();
    TempRoot::Create();
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    SkipReport::Install();
    TempRoot::Finish(SkipReport::Result(RUN_ALL_TESTS()));
}
