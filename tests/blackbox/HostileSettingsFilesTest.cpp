// Settings files a host can write, made hostile: put with FILE PUT at user
// level into a running unit, or left in its volumes before a boot. The unit
// answers the next PARAM SET and BUTTON GET at once (a failure where it
// refuses the file), boots as usual and names the damaged file, keeps its
// memory, touches no other file, and takes a good file or the deletion of the
// bad one through the protocol, after which it boots with the good values.

#include "blackbox/FirmwareProcess.h"
#include "blackbox/MemoryFigures.h"
#include "host/client/CommandClient.h"
#include "support/HostAsk.h"
#include "support/TempRoot.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Memory a hostile file may cost the unit beyond its own figure before it.
constexpr qint64 MEMORY_MARGIN = 64 * 1024 * 1024;
// A sanitized firmware's memory is mostly its sanitizer's (shadow memory, the
// quarantine of what it freed): the figure is printed, not held.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
// The longest a command may take to answer over a hostile file. Its own work
// takes milliseconds; a save's syncs to the disk, and a busy machine, stretch
// that past a second and a half at times. A reader that rescans the rest of
// the file at each line takes three seconds per layer over the largest file
// it reads, so the boot's three hostile layers take nine.
constexpr qint64 ANSWER_MS = 5000;

const char* const GOOD_PARAMS = "[General]\nCALWHITETIMEOUT=31\n";
const char* const GOOD_BUTTONS = "[General]\nMEASURE=MEASURESIMPLE\n";

struct Hostile
{
    const char* what;
    // The bytes a host puts; empty for what no host can put (made on the disk).
    std::function<QByteArray()> bytes;
    std::function<bool(const QString& path)> make;
    // Whether the unit refuses it whole (then a save over it fails).
    bool refused;
};

QByteArray Repeated(const QByteArray& line, qint64 size)
{
    QByteArray out;
    out.reserve(static_cast<int>(size + line.size()));
    while (out.size() < size)
        out += line;
    return out;
}

QByteArray ShortKeys(qint64 size)
{
    QByteArray out = "[General]\n";
    out.reserve(static_cast<int>(size + 32));
    for (int i = 0; out.size() < size; ++i)
        out += "K" + QByteArray::number(i) + "=1\n";
    return out;
}

QByteArray NestedLists(int depth)
{
    return "[General]\nCALWHITETIMEOUT=" + Repeated("@Variant(\\0\\0\\0\\t\\0\\0\\0\\x1", depth * 18LL) +
           ")\n";
}

const std::vector<Hostile>& Rows()
{
    static const std::vector<Hostile> rows = {
        {"a list claiming 0x3837... elements",
         [] { return QByteArray("[General]\nX=@Variant(\\0\\0\\0\\t87=\\xcc\\xc\\0\\x04c\\xcd)\n"); },
         nullptr, false},
        {"lists nested 200,000 deep", [] { return NestedLists(200000); }, nullptr, true},
        {"a list claiming 2^28 elements",
         [] { return QByteArray("[General]\nX=@Variant(\\0\\0\\0\\t\\x10\\0\\0\\0)\n"); }, nullptr, false},
        {"a string list claiming 2^31 elements",
         [] { return QByteArray("[General]\nX=@Variant(\\0\\0\\0\\xb\\x80\\0\\0\\0)\n"); }, nullptr, false},
        {"350,000 sections never closed", [] { return Repeated("[x\n", 1024 * 1024 - 3); }, nullptr, false},
        {"50 MB of short keys", [] { return ShortKeys(50LL * 1000 * 1000); }, nullptr, true},
        {"a 20 MB line", [] { return "[General]\nX=" + Repeated("y", 20LL * 1000 * 1000) + "\n"; }, nullptr,
         true},
        {"NUL bytes", [] { return QByteArray("[General]\nA\0B=1\0\0\nCALWHITETIMEOUT=\0\n\0[\0]\0\n", 38); },
         nullptr, false},
        {"invalid UTF-8",
         [] {
             return QByteArray(
                 "\xef\xbb\xbf[General]\nCALWHITETIMEOUT=\xc3\x28\xff\xfe\nK\x80=\xed\xa0\x80\n");
         },
         nullptr, false},
        {"a FIFO", nullptr,
         [](const QString& path) { return ::mkfifo(QFile::encodeName(path).constData(), 0644) == 0; }, true},
        {"a link to /dev/zero", nullptr,
         [](const QString& path) { return ::symlink("/dev/zero", QFile::encodeName(path).constData()) == 0; },
         true},
        {"a link to a file outside the root", nullptr,
         [](const QString& path)
         {
             const QString outside = TempRoot::Path() + QStringLiteral("/outside.ini");
             QFile f(outside);
             if (!f.open(QIODevice::WriteOnly) || f.write(GOOD_PARAMS) < 0)
                 return false;
             f.close();
             return ::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(path).constData()) ==
                    0;
         },
         true},
    };
    return rows;
}

// Every file of the root's volumes but those named, with a digest of its
// bytes (a link or FIFO by what it is).
QMap<QString, QString> OtherFiles(const QString& root, const QStringList& except)
{
    QMap<QString, QString> files;
    for (const char* volume : {"user", "factory", "dev", "fingerprint", "version"})
    {
        QDirIterator it(root + QLatin1Char('/') + QLatin1String(volume),
                        QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
        while (it.hasNext())
        {
            const QString path = it.next();
            if (except.contains(path) || path.endsWith(QLatin1String("/debuglog")))
                continue;
            const QFileInfo info(path);
            QFile f(path);
            files[path] = info.isSymLink() ? QStringLiteral("link to ") + info.symLinkTarget()
                          : info.isFile() && f.open(QIODevice::ReadOnly)
                              ? QString::fromLatin1(
                                    QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1).toHex())
                              : QStringLiteral("not a file");
        }
    }
    return files;
}

void Remove(const QString& path)
{
    ::unlink(QFile::encodeName(path).constData());
}

class HostileSettingsFilesTest : public ::testing::Test
{
protected:
    static std::unique_ptr<CommandClient> Connect(FirmwareProcess& fw)
    {
        auto client = std::make_unique<CommandClient>();
        EXPECT_TRUE(client->Connect("127.0.0.1", fw.TcpPort())) << client->ErrorString().toStdString();
        return client;
    }

    // The answer, and a failure when it took longer than a command over a
    // hostile file may.
    static SCP Timed(CommandClient& client, const QString& text, const QString& what)
    {
        QElapsedTimer timer;
        timer.start();
        SCP answer = AskPacket(client, text);
        EXPECT_LT(timer.elapsed(), ANSWER_MS) << text.toStdString() << " over " << what.toStdString();
        return answer;
    }

    // PUT in packets of 1 MiB (the transport's own buffers stay small).
    static void Put(CommandClient& client, const QString& target, const QByteArray& bytes)
    {
        const int packet = 1 << 20;
        const int packets = bytes.isEmpty() ? 1 : (bytes.size() + packet - 1) / packet;
        for (int k = 0; k < packets; ++k)
        {
            const QString text =
                QStringLiteral("FILE PUT %1 %2%3").arg(target).arg(packets - 1 - k).arg(k == 0 ? " !" : "");
            ASSERT_EQ(AskPacket(client, text, bytes.mid(k * packet, packet)).GetStatus(), STATUS_OK) << k;
        }
    }

    static void SetPacketSize(CommandClient& client)
    {
        ASSERT_EQ(Ask(client, "ACCESS SET level developer test-dev-pw"), QString("ACCESS 0x00"));
        ASSERT_EQ(Ask(client, "PARAM SET MAXRECEIVEBYTESTCP 1048576"), QString("PARAM 0x00"));
        ASSERT_EQ(Ask(client, "ACCESS SET level user"), QString("ACCESS 0x00"));
    }

    static qint64 Own(FirmwareProcess& fw, const QString& root)
    {
        return MemoryFigures::ResidentOf(fw.ProcessId(), root).own;
    }
    // The unit's memory now against its figure before, within the margin.
    static void ExpectOwnWithinMargin(FirmwareProcess& fw, const QString& root, qint64 before)
    {
        const qint64 grown = Own(fw, root) - before;
        if (SANITIZED)
            std::printf("memory grown by %lld bytes (sanitized: not held)\n", static_cast<long long>(grown));
        else
            EXPECT_LT(grown, MEMORY_MARGIN);
    }
};
} // namespace

TEST_F(HostileSettingsFilesTest, AHostilePutIntoARunningUnitIsAnsweredAtOnceAndMendedThroughTheProtocol)
{
    const QString root = TempRoot::Path();
    ASSERT_TRUE(FirmwareProcess::WriteTestSecrets(root));
    FirmwareProcess fw(root);
    ASSERT_TRUE(fw.StartAndWaitForBoot()) << fw.BootFailure().toStdString();
    std::unique_ptr<CommandClient> client = Connect(fw);
    ASSERT_NO_FATAL_FAILURE(SetPacketSize(*client));
    ASSERT_EQ(Ask(*client, "PARAM SET CALWHITETIMEOUT 30"), QString("PARAM 0x00"));
    const qint64 baseline = Own(fw, root);
    ASSERT_GT(baseline, 0);

    for (const Hostile& row : Rows())
    {
        for (const char* name : {"params.ini", "buttons.ini"})
        {
            const QString what =
                QStringLiteral("%1 as user/%2").arg(QLatin1String(row.what), QLatin1String(name));
            SCOPED_TRACE(what.toStdString());
            const QString path = root + QStringLiteral("/user/") + QLatin1String(name);
            // The parameter set below writes the user layer: that is its job.
            const QString userParams = root + QStringLiteral("/user/params.ini");
            const QMap<QString, QString> others = OtherFiles(root, {path, userParams});
            if (row.bytes)
                ASSERT_NO_FATAL_FAILURE(
                    Put(*client, QStringLiteral("user ") + QLatin1String(name), row.bytes()));
            else
            {
                Remove(path);
                ASSERT_TRUE(row.make(path));
            }

            const SCP set = Timed(*client, "PARAM SET CALWHITETIMEOUT 32", what);
            // A save over a file the unit refuses fails; over params.ini that is the user layer.
            if (row.refused && QLatin1String(name) == QLatin1String("params.ini"))
                EXPECT_NE(set.GetStatus(), STATUS_OK);
            else
                EXPECT_EQ(set.GetStatus(), STATUS_OK);
            EXPECT_EQ(Timed(*client, "BUTTON GET MEASURE", what).GetStatus(), STATUS_OK);
            ExpectOwnWithinMargin(fw, root, baseline);
            EXPECT_EQ(OtherFiles(root, {path, userParams}), others);

            // Mended from the host: deleted, or replaced by a good file.
            if (row.bytes)
                ASSERT_NO_FATAL_FAILURE(
                    Put(*client, QStringLiteral("user ") + QLatin1String(name),
                        QLatin1String(name) == QLatin1String("params.ini") ? GOOD_PARAMS : GOOD_BUTTONS));
            else
                ASSERT_EQ(Ask(*client, QStringLiteral("FILE DELETE user ") + QLatin1String(name)),
                          QString("FILE 0x00"));
            EXPECT_EQ(Ask(*client, "PARAM SET CALWHITETIMEOUT 30"), QString("PARAM 0x00"));
        }
    }
    // The unit still runs the commands of a good day.
    EXPECT_EQ(Ask(*client, "PARAM GET CALWHITETIMEOUT"), QString("PARAM 0x00 30"));
    EXPECT_EQ(fw.Terminate(), 0);
}

TEST_F(HostileSettingsFilesTest, AUnitBootsOverHostileFilesInEveryVolumeNamesThemAndTakesTheirMending)
{
    // What a clean unit holds just after its boot, beside which the others are measured.
    qint64 clean = 0;
    {
        const QString root = TempRoot::Path() + QStringLiteral("/clean");
        ASSERT_TRUE(QDir().mkpath(root) && FirmwareProcess::WriteTestSecrets(root));
        FirmwareProcess fw(root);
        ASSERT_TRUE(fw.StartAndWaitForBoot()) << fw.BootFailure().toStdString();
        clean = Own(fw, root);
        ASSERT_GT(clean, 0);
        EXPECT_EQ(fw.Terminate(), 0);
    }

    int n = 0;
    for (const Hostile& row : Rows())
    {
        SCOPED_TRACE(row.what);
        const QString root = TempRoot::Path() + QStringLiteral("/boot-%1").arg(++n);
        ASSERT_TRUE(QDir().mkpath(root) && FirmwareProcess::WriteTestSecrets(root));
        const QStringList paths = {root + "/user/params.ini", root + "/factory/params.ini",
                                   root + "/dev/params.ini", root + "/user/buttons.ini"};
        const QByteArray bytes = row.bytes ? row.bytes() : QByteArray();
        for (const QString& path : paths)
        {
            ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
            if (row.bytes)
            {
                QFile f(path);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                ASSERT_EQ(f.write(bytes), bytes.size());
                // On the disk before the boot: the unit's own syncs do not wait for it.
                ASSERT_TRUE(f.flush() && ::fsync(f.handle()) == 0);
            }
            else
                ASSERT_TRUE(row.make(path));
        }
        const QMap<QString, QString> placed = OtherFiles(root, {});

        FirmwareProcess fw(root);
        ASSERT_TRUE(fw.StartAndWaitForBoot()) << fw.BootFailure().toStdString();
        for (const QString& path : paths)
            EXPECT_TRUE(fw.LogText().contains(path)) << path.toStdString() << " is not named in the log";
        ExpectOwnWithinMargin(fw, root, clean);
        {
            std::unique_ptr<CommandClient> client = Connect(fw);
            const SCP set = Timed(*client, "PARAM SET CALWHITETIMEOUT 32", QLatin1String(row.what));
            EXPECT_EQ(set.GetStatus() == STATUS_OK, !row.refused);
            EXPECT_EQ(Timed(*client, "BUTTON GET MEASURE", QLatin1String(row.what)).GetStatus(), STATUS_OK);
            // The boot wrote over none it refused.
            if (row.refused)
            {
                const QMap<QString, QString> now = OtherFiles(root, {});
                for (const QString& path : paths)
                    EXPECT_EQ(now.value(path), placed.value(path)) << path.toStdString();
            }

            // Mended: the user files replaced, the others deleted (at the factory level).
            ASSERT_NO_FATAL_FAILURE(Put(*client, "user params.ini", GOOD_PARAMS));
            ASSERT_NO_FATAL_FAILURE(Put(*client, "user buttons.ini", GOOD_BUTTONS));
            ASSERT_EQ(Ask(*client, "ACCESS SET level factory test-fac-pw"), QString("ACCESS 0x00"));
            ASSERT_EQ(Ask(*client, "FILE DELETE factory params.ini"), QString("FILE 0x00"));
            ASSERT_EQ(Ask(*client, "FILE DELETE dev params.ini"), QString("FILE 0x00"));
        }
        ASSERT_EQ(fw.Terminate(), 0);

        ASSERT_TRUE(fw.StartAndWaitForBoot()) << fw.BootFailure().toStdString();
        std::unique_ptr<CommandClient> client = Connect(fw);
        EXPECT_EQ(Ask(*client, "PARAM GET CALWHITETIMEOUT"), QString("PARAM 0x00 31"));
        EXPECT_EQ(Ask(*client, "BUTTON GET MEASURE"), QString("BUTTON 0x00 MEASURESIMPLE"));
        EXPECT_EQ(fw.Terminate(), 0);
    }
}
