// The lamps and odometers from a host, against the firmware process on the
// simulated board: what the converters, lines and EEPROM then hold, across
// restarts, and a converter missing at boot.
#include "blackbox/FirmwareProcess.h"
#include "client/ZelTestClient.h"
#include "support/ControlClient.h"
#include "support/HostAsk.h"
#include "support/TempRoot.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <gtest/gtest.h>

#include <memory>

namespace
{
// Commands go through m_Host, while the results are read from the simulated board over its control
// socket. That way a check does not rest on the firmware's own answer alone.
class InstrumentBlackBoxTest : public ::testing::Test
{
protected:
    // Does not boot: a case may first put an EEPROM image or a fault configuration into the sim
    // directory, which therefore has to exist by now.
    void SetUp() override
    {
        QDir().mkpath(TempRoot::Path() + "/sim");
        QFile secrets(TempRoot::Path() + "/secrets.ini");
        ASSERT_TRUE(secrets.open(QIODevice::WriteOnly | QIODevice::Truncate));
        secrets.write("[General]\nDEVELOPER_PASSWORD=test-dev-pw\nFACTORY_PASSWORD=test-fac-pw\n");
        secrets.close();
        secrets.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    void Boot()
    {
        ASSERT_TRUE(m_Fw.StartAndWaitForBoot()) << m_Fw.LogText().toStdString();
        m_Host = std::make_unique<ZelTestClient>();
        ASSERT_TRUE(m_Host->Connect("127.0.0.1", m_Fw.TcpPort())) << m_Host->ErrorString().toStdString();
        ASSERT_EQ(Ask(*m_Host, "ACCESS SET level factory test-fac-pw"), QString("ACCESS 0x00"));
    }
    // The host is dropped before the process ends, and Boot makes a new one that asks for factory
    // level again.
    void Restart()
    {
        m_Host.reset();
        ASSERT_EQ(m_Fw.Terminate(), 0);
        Boot();
    }

    // Call it before Boot when the file is to shape the start. It replaces the whole file, which
    // is flushed and closed as the QFile goes out of scope.
    static void WriteSimFile(const char* name, const QByteArray& bytes)
    {
        QFile file(TempRoot::Path() + "/sim/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    static QJsonObject Control(const QByteArray& line)
    {
        return ControlClient::AskOnce(ControlClient::SocketPath(TempRoot::Path()), line);
    }
    // The converters' last accepted words, lamps 1 to 3.
    static std::vector<int> Words()
    {
        std::vector<int> words;
        for (const QJsonValue& lamp : Control(R"({"op": "lamps.get"})").value("lamps").toArray())
            words.push_back(lamp.toObject().value("word").toInt());
        return words;
    }
    static int PinLevel(int pin)
    {
        // Yields -1 when the reply has no level, so a failed request cannot pass for a low pin.
        return Control(QStringLiteral(R"({"op": "pin.get", "pin": %1})").arg(pin).toUtf8())
            .value("level")
            .toInt(-1);
    }
    // EEPROM bytes as hex, from the chip.
    static QString EepromHex(int first, int count)
    {
        // A byte is two hex digits: first 8 and count 4 take the digits from 16 to 23.
        return Control(R"({"op": "eeprom.get"})").value("hex").toString().mid(first * 2, count * 2);
    }
    QString Command(const QString& text) { return Ask(*m_Host, text); }

    FirmwareProcess m_Fw{TempRoot::Path()};
    std::unique_ptr<ZelTestClient> m_Host;
};
} // namespace

TEST_F(InstrumentBlackBoxTest, LampsFollowTheIlluminatorCommands)
{
    Boot();
    EXPECT_EQ(Command("ILLUMINATOR SET 2 WHITE 50"), "ILLUMINATOR 0x00");
    // The low 12 bits carry the level: 50 percent of 4095 is 2047.5, cut to 0x7FF. The top digit
    // is 4 for white and 8 for blue here, and lamps not yet set show 0x8000.
    EXPECT_EQ(Words(), (std::vector<int>{0x8000, 0x47FF, 0x8000}));
    EXPECT_EQ(Command("ILLUMINATOR GET 2 WHITE"), "ILLUMINATOR 0x00 0 50.00");
    // A level above 100 is limited, not refused: the word holds the full 0xFFF and the value reads
    // back as 100.
    EXPECT_EQ(Command("ILLUMINATOR SET ILLUM1 WHITE 150"), "ILLUMINATOR 0x00");
    EXPECT_EQ(Words(), (std::vector<int>{0x4FFF, 0x47FF, 0x8000}));
    EXPECT_EQ(Command("ILLUMINATOR GET ILLUM1 WHITE"), "ILLUMINATOR 0x00 0 100.00");
    // Number 5 addresses all three lamps at once, whereas 4 is rejected. Ten percent is 409.5, cut
    // to 0x199.
    EXPECT_EQ(Command("ILLUMINATOR SET 5 BLUE 10"), "ILLUMINATOR 0x00");
    EXPECT_EQ(Words(), (std::vector<int>{0x8199, 0x8199, 0x8199}));
    EXPECT_EQ(Command("ILLUMINATOR SET 4 BLUE 10"), "ILLUMINATOR 0x02");

    EXPECT_EQ(Command("ILLUMINATOR ENABLE"), "ILLUMINATOR 0x00");
    // Pins 91, 63 and 13 belong to lamps 1, 2 and 3. ENABLE without a number raises all of them;
    // DISABLE 1 lowers just the first.
    EXPECT_EQ(std::vector<int>({PinLevel(91), PinLevel(63), PinLevel(13)}), (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(Command("ILLUMINATOR DISABLE 1"), "ILLUMINATOR 0x00");
    EXPECT_EQ(std::vector<int>({PinLevel(91), PinLevel(63), PinLevel(13)}), (std::vector<int>{0, 1, 1}));
    EXPECT_TRUE(Control(R"({"op": "trace.get", "kind": "violation"})").value("events").toArray().isEmpty());
}

TEST_F(InstrumentBlackBoxTest, OdometersStartAtZeroOnANewInstrumentAndPersist)
{
    // The image is 256 bytes. The filler in the first 24 shows that the boot clears them, and the
    // ff after them shows that it stops there.
    WriteSimFile("eeprom.bin", QByteArray(24, '\x5A') + QByteArray(232, '\xFF'));
    Boot();
    EXPECT_EQ(EepromHex(0, 25), QString(48, '0') + "ff");

    EXPECT_EQ(Command("ODOMETER SET FILTERWHEEL 3600"), "ODOMETER 0x00");
    // 3600 is 0x0E10, stored low byte first as 10 0e 00 00. Bytes 8 to 11 are the third counter of
    // four bytes, matching its third place in the GET ALL answer below.
    EXPECT_EQ(EepromHex(8, 4), "100e0000");
    // Nothing changed: the save reads, and writes no byte.
    const double last = Control(R"({"op": "trace.get", "kind": "i2c"})").value("last").toDouble();
    EXPECT_EQ(Command("ODOMETER SET ALL"), "ODOMETER 0x00");
    // Asking only for events since the number noted before the command keeps the earlier bus
    // traffic out of the count.
    const QJsonArray events =
        Control(QStringLiteral(R"({"op": "trace.get", "kind": "i2c", "since": %1})").arg(last).toUtf8())
            .value("events")
            .toArray();
    // Six counters of four bytes give 24 reads.
    EXPECT_EQ(events.size(), 24 * 1); // one read transaction a byte
    for (const QJsonValue& event : events)
        EXPECT_EQ(event.toObject().value("messages").toArray().size(), 2) << "a write of a byte";

    Restart();
    EXPECT_EQ(Command("ODOMETER GET FILTERWHEEL"), "ODOMETER 0x00 3600");
    const SCP all = AskPacket(*m_Host, "ODOMETER GET ALL");
    EXPECT_EQ(all.GetStatus(), STATUS_OK);
    EXPECT_EQ(all.GetArgsStringList(), (QStringList{"0", "0", "3600", "0", "0", "0"}));
    EXPECT_EQ(Command("ODOMETER CLEAR"), "ODOMETER 0x00");
    // The clear must reach the chip, not just the values the firmware holds in memory.
    EXPECT_EQ(EepromHex(0, 24), QString(48, '0'));
}

TEST_F(InstrumentBlackBoxTest, AConverterMissingAtBootLeavesTheOtherLampsWorking)
{
    // Must be in place before the boot, since the fault is one the firmware meets while it sets up
    // the lamps.
    WriteSimFile("config.json", R"({"faults": {"spidev3.1": {"absent": true}}})");
    Boot();
    EXPECT_TRUE(m_Fw.LogText().contains("Could not initialize illuminator 2"));
    EXPECT_EQ(Command("ILLUMINATOR SET 2 WHITE 10"), "ILLUMINATOR 0x5B");
    EXPECT_EQ(Command("ILLUMINATOR SET 1 WHITE 10"), "ILLUMINATOR 0x00");
    EXPECT_EQ(Command("ILLUMINATOR SET 3 WHITE 10"), "ILLUMINATOR 0x00");
    // Lamp 2 has accepted no word and shows 0; its neighbours hold white at 10 percent, 0x4199.
    EXPECT_EQ(Words(), (std::vector<int>{0x4199, 0, 0x4199}));
    EXPECT_EQ(Command("ILLUMINATOR ENABLE 3"), "ILLUMINATOR 0x00");
    EXPECT_EQ(PinLevel(13), 1);
}
