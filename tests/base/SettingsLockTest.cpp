// A saver's read, change and write of a settings file against a host's
// FILE PUT of the same file, from two threads as the operation and command
// threads would run them: each file state on the disk is one writer's whole
// version, and no value a writer was told was saved is lost to the other.
#include "base/FileManager.h"
#include "base/IniFile.h"
#include "base/PacketUpload.h"
#include "base/ParamManager.h"
#include "support/TempRoot.h"

#include <QDir>
#include <QFile>
#include <QUuid>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
const char* const HOST_KEY = "HOSTROUND";
const char* const PARAM = "CALWHITETIMEOUT"; // a user-level parameter, in user/params.ini

QByteArray Raw(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The host's version n: its own key alone, as a host that keeps only it puts it.
QByteArray HostVersion(int n)
{
    return QByteArray("[General]\n") + HOST_KEY + '=' + QByteArray::number(n) + '\n';
}
} // namespace

TEST(SettingsLock, AHostsPutAndASaversRewriteOfOneFileNeverLoseEachOthersBytes)
{
    const QString path = FileManager::SettingsFilePath(fvUSER, ParamManager::PARAMS_FILE);
    ASSERT_TRUE(QDir().mkpath(FileNames::VolumeDir(fvUSER)));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(HostVersion(0));
    }
    ParamManager* params = ParamManager::Instance();
    const int rounds = 300;
    std::atomic<bool> done{false};
    std::atomic<int> lost{0};
    std::atomic<int> torn{0};
    std::atomic<int> failures{0};

    // The host: puts version n once version n - 1 is what the file holds;
    // a saver that wrote back what it read before the put would show n - 2.
    std::thread host(
        [&]
        {
            PacketUpload uploads;
            const QUuid source = QUuid::createUuid();
            for (int n = 1; n <= rounds; ++n)
            {
                const IniSettings now(Raw(path));
                if (now.value(HOST_KEY).toInt() != n - 1)
                    ++lost;
                try
                {
                    uploads.Accept(source, QStringLiteral("user/params.ini"), path, 0, true, HostVersion(n),
                                   QFileDevice::ReadOther | QFileDevice::WriteOther);
                }
                catch (STATUS_T)
                {
                    ++failures;
                }
            }
        });
    // The saver: a parameter set and saved over and over, as PARAM SET does.
    std::thread saver(
        [&]
        {
            for (int v = 1; !done; v = v % 40 + 1)
            {
                try
                {
                    params->SetInt(PARAM, v);
                }
                catch (STATUS_T)
                {
                    ++failures;
                }
            }
        });
    // Every state the disk shows is whole: the host's key always, and the
    // saver's parameters all together or none of them.
    std::thread watcher(
        [&]
        {
            while (!done)
            {
                const IniSettings seen(Raw(path));
                if (seen.status() != QSettings::NoError || !seen.contains(HOST_KEY) ||
                    (seen.allKeys().size() != 1 && !seen.contains(QStringLiteral("POWERDOWNTIMEOUT"))))
                    ++torn;
            }
        });
    host.join();
    done = true;
    saver.join();
    watcher.join();
    EXPECT_EQ(lost.load(), 0) << "a host's put was written over by a saver that read the file before it";
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(failures.load(), 0);

    // After both: the host's last version and the saver's last value, together.
    params->SetInt(PARAM, 41);
    const IniSettings last(Raw(path));
    EXPECT_EQ(last.value(HOST_KEY).toInt(), rounds);
    EXPECT_EQ(last.value(PARAM).toInt(), 41);
}
