/*
 * Sends files to a firmware process and fetches them back, over TCP and over the simulated USB
 * link, comparing the bytes and the packet counters. Both directions count down: "!" marks the
 * start of a transfer, and the packet numbered 0 ends it. Put and Get carry out whole transfers,
 * while the cases on refusals send single packets through Ask. Where an upload is broken off or an
 * image deleted, the cases also look at the folders on disk. The packet size of downloads is a
 * firmware parameter, so it has to be set before the expected counters can hold.
 */
#include "blackbox/FirmwareProcess.h"
#include "host/client/CommandClient.h"
#include "host/BoundProcess.h"
#include "support/HostAsk.h"
#include "support/TempRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <memory>

namespace
{
class FileTransferBlackboxTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Written before the boot, so that the firmware starts with the passwords that the cases
        // log on with.
        ASSERT_TRUE(FirmwareProcess::WriteTestSecrets(TempRoot::Path()));
        ASSERT_TRUE(m_Fw.StartAndWaitForBoot()) << m_Fw.LogText().toStdString();
    }

    std::unique_ptr<CommandClient> Connect()
    {
        auto client = std::make_unique<CommandClient>();
        EXPECT_TRUE(client->Connect("127.0.0.1", m_Fw.TcpPort())) << client->ErrorString().toStdString();
        return client;
    }
    // The answer's text without its binary part.
    static QString Ask(CommandClient& client, const QString& text, const QByteArray& binary = QByteArray())
    {
        // The payload is dropped before the answer becomes text, so that callers can compare the
        // whole string.
        SCP answer = AskPacket(client, text, binary);
        answer.ClearBinary();
        return QString::fromUtf8(answer.GetFullSCP());
    }
    // 37 is odd, so the bytes run through all 256 values before they repeat. With packets of 1000,
    // which is no multiple of 256, a lost or swapped packet changes the content. The seed sets
    // files apart: size and seed 3000 begin with 184, the low byte of 3000.
    static QByteArray Pattern(int size, int seed)
    {
        QByteArray bytes(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i)
            bytes[i] = static_cast<char>((i * 37 + seed) & 0xFF);
        return bytes;
    }
    // Packets of `packet` bytes from a developer connection.
    void SetPacketSize(CommandClient& client, int packet)
    {
        // Setting the parameter takes the developer level. The connection then goes back to user,
        // which the refusals with 0x01 on other volumes depend on.
        ASSERT_EQ(Ask(client, "ACCESS SET level developer test-dev-pw"), QString("ACCESS 0x00"));
        ASSERT_EQ(Ask(client, QString("PARAM SET MAXRECEIVEBYTESTCP %1").arg(packet)), QString("PARAM 0x00"));
        ASSERT_EQ(Ask(client, "ACCESS SET level user"), QString("ACCESS 0x00"));
    }
    void Put(CommandClient& client, const QString& verb, const QString& target, const QByteArray& bytes,
             int packet)
    {
        // Rounds up: 3000 bytes in packets of 1000 make 3, and 3001 make (3001 + 999) / 1000 = 4.
        // An empty file still needs one packet, or nothing would be sent at all.
        const int packets = bytes.isEmpty() ? 1 : (bytes.size() + packet - 1) / packet;
        for (int k = 0; k < packets; ++k)
        {
            // Each packet carries the number still to follow and the first one also "!": three
            // packets go out as "2 !", "1" and "0".
            const QString text =
                QString("%1 %2 %3%4").arg(verb, target).arg(packets - 1 - k).arg(k == 0 ? " !" : "");
            ASSERT_EQ(Ask(client, text, bytes.mid(k * packet, packet)).section(' ', 1, 1), QString("0x00"))
                << k;
        }
    }
    // Appends the counter of every packet to counts, which must not be null, and stops after the
    // packet with 0. A refused packet is recorded as a failure and ends the loop with the bytes
    // got so far.
    QByteArray Get(CommandClient& client, const QString& volume, const QString& name, QList<int>* counts)
    {
        EXPECT_EQ(Ask(client, QString("FILE GET %1 %2 !").arg(volume, name)), QString("FILE 0x00"));
        QByteArray bytes;
        for (int guard = 0; guard < 1000; ++guard)
        {
            SCP answer = AskPacket(client, QString("FILE GET %1 %2").arg(volume, name));
            if (!answer.IsStatusOk())
            {
                ADD_FAILURE() << answer.GetStatusString().toStdString();
                break;
            }
            counts->append(answer.GetArgInt(0));
            bytes += answer.GetBinary();
            if (counts->last() == 0)
                break;
        }
        return bytes;
    }

    FirmwareProcess m_Fw{TempRoot::Path()};
};
} // namespace

TEST_F(FileTransferBlackboxTest, FilesRoundTripInPacketsOverTcp)
{
    auto c = Connect();
    SetPacketSize(*c, 1000);
    const struct
    {
        const char* name;
        int size;
        // The first counter is the size divided by the packet size, rounded down: 3000 and 3001
        // both start at 3 and take four packets. After three full packets the fourth has 1 byte
        // for 3001 and none for 3000.
        QList<int> counts;
    } cases[] = {
        {"exact.bin", 3000, {3, 2, 1, 0}}, {"plusone.bin", 3001, {3, 2, 1, 0}}, {"empty.bin", 0, {0}}};
    for (const auto& k : cases)
    {
        const QByteArray content = Pattern(k.size, k.size);
        Put(*c, "FILE PUT user", k.name, content, 1000);
        QList<int> counts;
        EXPECT_EQ(Get(*c, "user", k.name, &counts), content) << k.name;
        EXPECT_EQ(counts, k.counts) << k.name;
        // The packet with counter 0 closed the transfer, so one more request without "!" is
        // refused.
        EXPECT_EQ(Ask(*c, QString("FILE GET user %1").arg(k.name)), QString("FILE 0xB3")) << k.name;
    }
    // A list travels as lines; the host's packet reader splits them at the blanks.
    const QString listed = Ask(*c, "FILE LIST user ?");
    EXPECT_TRUE(listed.contains("empty.bin: 0 exact.bin: 3000 ") && listed.contains(" plusone.bin: 3001"))
        << listed.toStdString();
    EXPECT_TRUE(Ask(*c, "FILE INFO user").startsWith("FILE 0x00 user: "));

    // Out of sequence: refused, and nothing partial is in place.
    EXPECT_EQ(Ask(*c, "FILE PUT user part.bin 2 !", "aaa"), QString("FILE 0x00"));
    // After 2 the firmware expects 1; the jump to 0 would otherwise complete the file with a
    // packet missing.
    EXPECT_EQ(Ask(*c, "FILE PUT user part.bin 0", "bbb"), QString("FILE 0xB3"));
    EXPECT_FALSE(Ask(*c, "FILE LIST user").contains("part.bin"));
    EXPECT_FALSE(QFile::exists(TempRoot::Path() + "/user/part.bin"));

    // A name with a slash and the name ".." are refused as names with 0xB7, while the volumes
    // below are refused for the access level with 0x01.
    EXPECT_EQ(Ask(*c, "FILE PUT user a/b 0 !", "x"), QString("FILE 0xB7"));
    EXPECT_EQ(Ask(*c, "FILE GET user .. !"), QString("FILE 0xB7"));
    EXPECT_EQ(Ask(*c, "FILE GET factory x.bin !"), QString("FILE 0x01"));
    EXPECT_EQ(Ask(*c, "FILE LIST version"), QString("FILE 0x01"));
}

TEST_F(FileTransferBlackboxTest, FilesRoundTripInPacketsOverTheUsbHost)
{
    // The USB function's packets follow MAXRECEIVEBYTES (set here from TCP).
    auto tcp = Connect();
    ASSERT_EQ(Ask(*tcp, "ACCESS SET level developer test-dev-pw"), QString("ACCESS 0x00"));
    // This is a different parameter from the one SetPacketSize sets for TCP. With 700, both 2100
    // and 2101 bytes give counters from 3.
    ASSERT_EQ(Ask(*tcp, "PARAM SET MAXRECEIVEBYTES 700"), QString("PARAM 0x00"));
    CommandClient usb;
    ASSERT_TRUE(usb.ConnectLocal(TempRoot::Path() + "/sim/usb-host.sock")) << usb.ErrorString().toStdString();
    const struct
    {
        const char* name;
        int size;
        QList<int> counts;
    } cases[] = {
        {"exact.bin", 2100, {3, 2, 1, 0}}, {"plusone.bin", 2101, {3, 2, 1, 0}}, {"empty.bin", 0, {0}}};
    for (const auto& k : cases)
    {
        const QByteArray content = Pattern(k.size, k.size + 1);
        Put(usb, "FILE PUT user", k.name, content, 700);
        QList<int> counts;
        EXPECT_EQ(Get(usb, "user", k.name, &counts), content) << k.name;
        EXPECT_EQ(counts, k.counts) << k.name;
    }
    EXPECT_EQ(Ask(usb, "FILE PUT user part.bin 2 !", "aaa"), QString("FILE 0x00"));
    EXPECT_EQ(Ask(usb, "FILE PUT user part.bin 0", "bbb"), QString("FILE 0xB3"));
    EXPECT_FALSE(QFile::exists(TempRoot::Path() + "/user/part.bin"));
    EXPECT_EQ(Ask(usb, "FILE GET user ../factory/params.ini !"), QString("FILE 0xB7"));
}

TEST_F(FileTransferBlackboxTest, TwoHostsDownloadAtOnce)
{
    auto a = Connect();
    auto b = Connect();
    // Set through the first connection but valid for both: the second host's counters below also
    // follow packets of 500.
    SetPacketSize(*a, 500);
    const QByteArray one = Pattern(2200, 1);
    const QByteArray two = Pattern(1700, 2);
    Put(*a, "FILE PUT user", "one.bin", one, 500);
    Put(*b, "FILE PUT user", "two.bin", two, 500);
    EXPECT_EQ(Ask(*a, "FILE GET user one.bin !"), QString("FILE 0x00"));
    EXPECT_EQ(Ask(*b, "FILE GET user two.bin !"), QString("FILE 0x00"));
    QByteArray gotA, gotB;
    QList<int> countsA, countsB;
    for (int k = 0; k < 5; ++k)
    {
        SCP pa = AskPacket(*a, "FILE GET user one.bin");
        countsA << pa.GetArgInt(0);
        gotA += pa.GetBinary();
        // 1700 bytes make four packets and 2200 make five, so the second host is done one round
        // earlier and a fifth request from it would be refused. Taking turns shows that each
        // connection keeps its own place.
        if (k < 4)
        {
            SCP pb = AskPacket(*b, "FILE GET user two.bin");
            countsB << pb.GetArgInt(0);
            gotB += pb.GetBinary();
        }
    }
    EXPECT_EQ(gotA, one);
    EXPECT_EQ(gotB, two);
    EXPECT_EQ(countsA, (QList<int>{4, 3, 2, 1, 0}));
    EXPECT_EQ(countsB, (QList<int>{3, 2, 1, 0}));
}

TEST_F(FileTransferBlackboxTest, FirmwareUpgradeRoundTrip)
{
    auto c = Connect();
    const QByteArray image = Pattern(5000, 9);
    // 5000 bytes in packets of 1200 are five packets, the last of 200 bytes.
    Put(*c, "SYSTEM UPGRADE SEND", "2_0", image, 1200);
    // The finished upload alone makes 2_0 the next image; the default has to be set by command.
    EXPECT_EQ(Ask(*c, "SYSTEM UPGRADE GET NEXT"), QString("SYSTEM 0x00 2_0"));
    EXPECT_EQ(Ask(*c, "SYSTEM UPGRADE SET 2_0 DEFAULT"), QString("SYSTEM 0x00"));
    EXPECT_EQ(Ask(*c, "SYSTEM UPGRADE GET DEFAULT"), QString("SYSTEM 0x00 2_0"));
    EXPECT_TRUE(Ask(*c, "SYSTEM UPGRADE LIST").contains(" 2_0"));
    QFile stored(TempRoot::Path() + "/version/2_0");
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_EQ(stored.readAll(), image);
    EXPECT_EQ(Ask(*c, "SYSTEM UPGRADE DELETE 2_0"), QString("SYSTEM 0x00"));
    // 2_0 was both next and default. Deleting it moves both back to 1_0, so neither names an image
    // that is gone.
    EXPECT_EQ(Ask(*c, "SYSTEM UPGRADE GET NEXT"), QString("SYSTEM 0x00 1_0"));
    EXPECT_EQ(Ask(*c, "SYSTEM UPGRADE GET DEFAULT"), QString("SYSTEM 0x00 1_0"));
    EXPECT_FALSE(Ask(*c, "SYSTEM UPGRADE LIST").contains("2_0"));
    EXPECT_EQ(Ask(*c, "SYSTEM UPGRADE DELETE 1_0"), QString("SYSTEM 0x02"));
    // The running image is "1_0" here: an upload may not replace it.
    EXPECT_EQ(Ask(*c, "SYSTEM UPGRADE SEND 1_0 0 !", "x"), QString("SYSTEM 0x02"));

    QDir().mkpath(TempRoot::Path() + "/sim");
    // Names a tool that the simulated board is to let fail. It is closed before the upload, so
    // that the name is on disk when the tool is run.
    QFile fail(TempRoot::Path() + "/sim/fail-tools");
    ASSERT_TRUE(fail.open(QIODevice::WriteOnly));
    fail.write("flash_erase\n");
    fail.close();
    EXPECT_EQ(Ask(*c, "SYSTEM UPGRADE KERNEL zimage 1 !", "ker"), QString("SYSTEM 0x00"));
    // The first packet was accepted and the failure shows only here, with the last one, when the
    // image is complete.
    EXPECT_EQ(Ask(*c, "SYSTEM UPGRADE KERNEL zimage 0", "nel"), QString("SYSTEM 0xB8"));
    QFile::remove(TempRoot::Path() + "/sim/fail-tools");
    // With the tool working again, a new transfer in a single packet succeeds: the failed one
    // leaves nothing that blocks it.
    EXPECT_EQ(Ask(*c, "SYSTEM UPGRADE KERNEL zimage 0 !", "kernel"), QString("SYSTEM 0x00"));
}

TEST_F(FileTransferBlackboxTest, AnUploadCutShortLeavesNothingAfterARestart)
{
    auto c = Connect();
    EXPECT_EQ(Ask(*c, "SYSTEM UPGRADE SEND 2_0 2 !", "half"), QString("SYSTEM 0x00"));
    EXPECT_EQ(Ask(*c, "FILE PUT user cut.bin 2 !", "half"), QString("FILE 0x00"));
    // QDir::Hidden is needed in the listings, or temporary files whose names begin with a dot
    // would be missed and an empty list would prove nothing.
    const QStringList hidden = {"*.tmp-*"};
    // Makes sure that a temporary file exists before the restart; otherwise its absence afterwards
    // would say nothing about the sweep.
    EXPECT_EQ(QDir(TempRoot::Path() + "/version").entryList(hidden, QDir::Files | QDir::Hidden).size(), 1);
    c.reset();
    ASSERT_EQ(m_Fw.Terminate(), 0);
    ASSERT_TRUE(m_Fw.StartAndWaitForBoot());
    // The start-up sweep takes the temporary files; nothing half written is in place.
    for (const char* volume : {"/version", "/user"})
        EXPECT_EQ(QDir(TempRoot::Path() + volume).entryList(hidden, QDir::Files | QDir::Hidden),
                  QStringList())
            << volume;
    EXPECT_FALSE(QFile::exists(TempRoot::Path() + "/version/2_0"));
    EXPECT_FALSE(QFile::exists(TempRoot::Path() + "/user/cut.bin"));
    auto again = Connect();
    // Packet 1 would have been next in the old upload. The restart forgot that sequence, so the
    // packet is refused for want of a new "!".
    EXPECT_EQ(Ask(*again, "SYSTEM UPGRADE SEND 2_0 1", "rest"), QString("SYSTEM 0xB3"));
}

TEST_F(FileTransferBlackboxTest, TheRunningImageIsNeverReplacedOrDeleted)
{
    // Frees the port and the root folder for the copy started below, which uses the same ones.
    m_Fw.Terminate();
    // The firmware as an upgrade leaves it: an image of the version volume, run under its own name.
    const QString image = TempRoot::Path() + "/version/2_5";
    ASSERT_TRUE(QFile::copy(FirmwareProcess::ExecutablePath(), image));
    QFile::setPermissions(image, QFile::permissions(FirmwareProcess::ExecutablePath()));
    // Opening for writing creates an empty file, which is enough for a second image that is only
    // named and deleted, never run.
    QFile(TempRoot::Path() + "/version/3_0").open(QIODevice::WriteOnly);
    BoundProcess running;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ZEL_ROOT", TempRoot::Path());
    env.insert("ZEL_PLATFORM", "sim");
    // With the same port, Connect() reaches this process although m_Fw did not start it.
    env.insert("ZEL_TCP_PORT", QString::number(m_Fw.TcpPort()));
    running.setProcessEnvironment(env);
    running.start(image, QStringList());
    ASSERT_TRUE(running.waitForStarted(10000));
    // The log already holds the message of the boot in SetUp, so the loop waits for the number of
    // messages to grow, for at most 1000 times 20 ms, or 20 seconds.
    const int boots = m_Fw.LogText().count("ZEL FW Bootup Complete");
    for (int k = 0; k < 1000 && m_Fw.LogText().count("ZEL FW Bootup Complete") == boots; ++k)
        QThread::msleep(20);

    auto c = Connect();
    EXPECT_EQ(Ask(*c, "SYSTEM UPGRADE SEND 2_5 0 !", "x"), QString("SYSTEM 0x02"));
    EXPECT_EQ(Ask(*c, "SYSTEM UPGRADE DELETE 2_5"), QString("SYSTEM 0x02"));
    EXPECT_EQ(Ask(*c, "SYSTEM UPGRADE SET 2_5 NEXT"), QString("SYSTEM 0x00"));
    EXPECT_EQ(Ask(*c, "SYSTEM UPGRADE SET 3_0 DEFAULT"), QString("SYSTEM 0x00"));
    // Removes 3_0 although it is the default, and spares the running 2_5 and version.ini.
    EXPECT_EQ(Ask(*c, "SYSTEM UPGRADE DELETE OTHERS"), QString("SYSTEM 0x00"));
    EXPECT_EQ(QDir(TempRoot::Path() + "/version").entryList(QDir::Files),
              (QStringList{"2_5", "version.ini"}));
    EXPECT_EQ(Ask(*c, "SYSTEM UPGRADE GET NEXT"), QString("SYSTEM 0x00 2_5"));
    // The default named 3_0, which is gone, so it falls back to 1_0, while the next image stays
    // 2_5.
    EXPECT_EQ(Ask(*c, "SYSTEM UPGRADE GET DEFAULT"), QString("SYSTEM 0x00 1_0"));
    // The refused upload held a single byte, so a size above 1000 shows that it did not take the
    // image's place.
    EXPECT_TRUE(QFileInfo(image).size() > 1000);
    c.reset();
    running.terminate();
    EXPECT_TRUE(running.waitForFinished(10000));
}
