// SYSTEM CONFIG's date tokens and first-use flag, the reset family's quit
// request and DEBUG RUN SPI, in process on the simulated board: what the
// factory file and the board's SPI trace hold afterwards.
#include "InstrumentCommandFixture.h"
#include "base/ErrorLog.h"
#include "camera/CameraManager.h"
#include "factory/FactoryDataManager.h"
#include "identity/Encryption.h"

#include <QJsonArray>
#include <QSettings>
#include <QtEndian>

#include <cerrno>

namespace
{
// Gives the tests three views of the factory data: the file's raw bytes, one entry read by key,
// and the service date held by the FactoryDataManager instance. Together they show whether a
// command reached both file and memory.
class SystemCommandTest : public InstrumentCommandFixture
{
protected:
    void SetUp() override
    {
        InstrumentCommandFixture::SetUp();
        QFile secrets(Secrets::Path());
        // Append keeps whatever the base SetUp may have put in the file. The QFile closes as SetUp
        // returns, so the added line is on disk before a test makes its first token.
        ASSERT_TRUE(secrets.open(QIODevice::Append));
        secrets.write("LAME_KEY=test-lame-key-0123\n");
    }

    static QString Token(const QByteArray& bytes)
    {
        // Room for three characters per byte and one more, 13 for a four-byte date; the returned
        // length then cuts off the unused rest.
        QByteArray text(3 * bytes.size() + 1, '\0');
        const int32_t n = Encryption_LameEncrypt(bytes.constData(), text.data(), bytes.size(), text.size());
        return QString::fromLatin1(text.left(n));
    }
    static QByteArray Seconds(uint32_t seconds)
    {
        QByteArray bytes(4, '\0');
        // Low byte first whatever the machine's own order: 1600000001 is 0x5F5E1001 and becomes 01
        // 10 5E 5F.
        qToLittleEndian(seconds, bytes.data());
        return bytes;
    }
    static QByteArray FactoryFile() { return ReadFile(fvFACTORY, FactoryDataManager::FILE_NAME); }
    static QVariant FactoryValue(const char* key)
    {
        return QSettings(FileNames::PathInVolume(fvFACTORY, FactoryDataManager::FILE_NAME),
                         QSettings::IniFormat)
            .value(key);
    }
    static uint32_t ServiceSeconds()
    {
        return static_cast<uint32_t>(FactoryDataManager::Instance()->GetServiceDate().toSecsSinceEpoch());
    }
};
} // namespace

TEST_F(SystemCommandTest, OnlyATokenOfFourBytesSetsADate)
{
    // The date that the refused tokens must leave in place. It has no zero byte, so it comes
    // through its token unchanged.
    ASSERT_EQ(Ask("SYSTEM CONFIG SERVICEDATE " + Token(Seconds(1600000001))), QString("SYSTEM 0x00"));
    ASSERT_EQ(ServiceSeconds(), 1600000001u);

    struct Case
    {
        QString token;
        const char* status;
    };
    const QString longToken = QString("G8").repeated(30000);
    // A date needs four decoded bytes, so two, three and five give 0x02. The last case carries a
    // good date and fails with 0x03 for its surplus word, so that date must not be stored either.
    const Case refused[] = {
        {Token(QByteArray("\x12\x34", 2)), "0x02"},
        {Token(QByteArray("\x12\x34\x56", 3)), "0x02"},
        {Token(QByteArray("\x12\x34\x56\x78\x9a", 5)), "0x02"},
        {"-", "0x02"},
        // Past the decoding's work area, and past the cipher layer's buffers.
        {longToken, "0x02"},
        {longToken.repeated(4), "0x02"},
        {Token(Seconds(1700000001)) + " surplus", "0x03"},
    };
    // Taken once the first date is stored. Comparing whole files also catches a refused command
    // that changes some other entry.
    const QByteArray stored = FactoryFile();
    for (const Case& c : refused)
    {
        EXPECT_EQ(Status("SYSTEM CONFIG SERVICEDATE " + c.token), QString(c.status))
            << c.token.left(20).toStdString();
        EXPECT_EQ(FactoryFile(), stored);
        EXPECT_EQ(ServiceSeconds(), 1600000001u);
    }
    EXPECT_FALSE(ErrorLog::Instance()->GetErrorsAll().join('\n').contains("Encryption_LameDecrypt"));

    // Each word sets its own date, whatever its case.
    struct Word
    {
        const char* word;
        const char* key;
    };
    const Word words[] = {{"factorycertdate", "FACTORY_CERT_DATE"},
                          {"ServiceDate", "SERVICE_DATE"},
                          {"SERVICECERTDATE", "SERVICE_CERT_DATE"}};
    // Raised before each use, giving 1700000002, 1700000003 and 1700000004. With a date of its own
    // for each word, one written under the wrong key shows up, and none of the three has a zero
    // byte.
    uint32_t seconds = 1700000001;
    for (const Word& w : words)
    {
        ++seconds;
        EXPECT_EQ(Ask(QString("SYSTEM CONFIG %1 %2").arg(w.word, Token(Seconds(seconds)))),
                  QString("SYSTEM 0x00"));
        EXPECT_EQ(FactoryValue(w.key).toString(),
                  QDateTime::fromSecsSinceEpoch(seconds).toString(XObjectWithSettings::DATE_TIME_FORMAT))
            << w.word;
    }
    EXPECT_EQ(Status("SYSTEM CONFIG BIRTHDAY " + Token(Seconds(seconds))), QString("0x02"));
    EXPECT_EQ(Status("SYSTEM CONFIG SERVICEDATE"), QString("0x03"));
}

// A zero byte of the value does not travel: the light cipher turns it into its
// keystream byte, which decodes as itself. Token issuers avoid such dates.
TEST_F(SystemCommandTest, AZeroByteOfADateDoesNotSurviveItsToken)
{
    const uint32_t withZero = 1700000000; // 0x6553F100, low byte first
    ASSERT_EQ(Ask("SYSTEM CONFIG SERVICEDATE " + Token(Seconds(withZero))), QString("SYSTEM 0x00"));
    EXPECT_NE(ServiceSeconds(), withZero);
    // The zero is the lowest byte, so masking that byte off leaves the three that survive,
    // 0x6553F100 again.
    EXPECT_EQ(ServiceSeconds() & 0xFFFFFF00u, withZero);
}

TEST_F(SystemCommandTest, TheFirstUseFlagNeedsTheFactoryLevel)
{
    struct Case
    {
        eAccessLevel level;
        const char* command;
        const char* status;
        int flag; // in the file afterwards
    };
    // Run in order on one file: the flag starts at 1, stays 1 when the user level is refused,
    // falls to 0 with clear, keeps 0 through three refused commands and returns to 1 with Set. A
    // refusal thus has to keep the last value.
    const Case cases[] = {
        {eAccessUser, "SYSTEM CONFIG FIRSTUSEFLAG CLEAR", "0x01", 1},
        {eAccessFactory, "SYSTEM CONFIG FIRSTUSEFLAG clear", "0x00", 0},
        {eAccessFactory, "SYSTEM CONFIG FIRSTUSEFLAG FOO", "0x02", 0},
        {eAccessFactory, "SYSTEM CONFIG FIRSTUSEFLAG SET extra", "0x03", 0},
        {eAccessFactory, "SYSTEM CONFIG FIRSTUSEFLAG", "0x03", 0},
        {eAccessDeveloper, "SYSTEM CONFIG FIRSTUSEFLAG Set", "0x00", 1},
    };
    FactoryDataManager::Instance(); // a first start sets the flag
    for (const Case& c : cases)
    {
        SetLevel(c.level);
        EXPECT_EQ(Status(c.command), QString(c.status)) << c.command;
        EXPECT_EQ(FactoryValue("FIRST_USE_FLAG").toInt(), c.flag) << c.command;
    }
}

TEST_F(SystemCommandTest, TheResetFamilyAsksToQuitOnlyWhenItSucceeds)
{
    WriteFile(fvDEV, "params.ini", "[General]\n");
    WriteFile(fvUSER, "keep.bin", "abc");
    struct Case
    {
        const char* command;
        const char* status;
        bool quit;
    };
    // The refused forms come first, while params.ini still exists and a wrong deletion would show.
    // VERSION follows the resets to show that the quit request belongs to one response and doesn't
    // stick.
    const Case cases[] = {
        {"SYSTEM RESET now", "0x03", false},
        {"SYSTEM RESETDEVOVERRIDES now", "0x03", false},
        {"SYSTEM RESETTOFACTORY now", "0x03", false},
        {"SYSTEM REBOOT", "0x00", false},
        {"SYSTEM RESET", "0x00", true},
        {"SYSTEM RESETDEVOVERRIDES", "0x00", true},
        {"SYSTEM RESETDEVOVERRIDES", "0x00", true}, // nothing left to delete
        {"SYSTEM RESETTOFACTORY", "0x00", true},
        {"VERSION GET SCP", "0x00", false},
    };
    for (const Case& c : cases)
    {
        const bool devBefore = Exists(fvDEV, "params.ini");
        // The whole response is kept because the quit request is a flag beside the SCP text. The
        // dispatcher just reports it, so the loop can go on to the next command.
        const ResponseData response = Dispatch(m_Source, c.command);
        EXPECT_EQ(response.m_SCP.GetStatusString(), QString(c.status)) << c.command;
        EXPECT_EQ(response.m_QuitAfterAnswer, c.quit) << c.command;
        // A command that doesn't ask to quit must leave params.ini as it found it, whether present
        // or already deleted.
        if (!c.quit)
        {
            EXPECT_EQ(Exists(fvDEV, "params.ini"), devBefore) << c.command;
        }
    }
    EXPECT_FALSE(Exists(fvDEV, "params.ini"));
    EXPECT_FALSE(Exists(fvUSER, "keep.bin"));
}

TEST_F(SystemCommandTest, DebugSpiWritesOneWordHighByteFirstOnTheBoardsDevicesOnly)
{
    SetLevel(eAccessDeveloper);
    struct Case
    {
        const char* values;
        const char* status;
        const char* device; // where the word goes; nullptr: no SPI traffic at all
        const char* tx;
    };
    // Bus, chip select and a 16-bit word: 4660 is 0x1234 and goes out as 1234, and 0x00ff is read
    // as hex. Values out of range, such as 65536 or -1, give 0x02; too few, too many or
    // non-numeric ones give 0x03.
    const Case cases[] = {
        {"0 1 4660", "0x00", "spidev0.1", "1234"}, {"0 0 0x00ff", "0x00", "spidev0.0", "00ff"},
        {"3 0 0", "0x00", "spidev3.0", "0000"},    {"3 2 65535", "0x00", "spidev3.2", "ffff"},
        {"3 3 1", "0x02", nullptr, nullptr},       {"1 0 1", "0x02", nullptr, nullptr},
        {"0 -1 1", "0x02", nullptr, nullptr},      {"0 1 65536", "0x02", nullptr, nullptr},
        {"0 1 -1", "0x02", nullptr, nullptr},      {"0 1", "0x03", nullptr, nullptr},
        {"0 1 2 3", "0x03", nullptr, nullptr},     {"0 one 2", "0x03", nullptr, nullptr},
    };
    for (const Case& c : cases)
    {
        const uint64_t seq = SimBoard::World().LastTraceSeq();
        EXPECT_EQ(Status(QString("DEBUG RUN SPI ") + c.values), QString(c.status)) << c.values;
        const std::vector<SimTraceEvent> spi = SimBoard::World().TraceSince(seq, "spi");
        if (c.device == nullptr)
        {
            EXPECT_TRUE(spi.empty()) << c.values;
            continue;
        }
        ASSERT_EQ(spi.size(), 1u) << c.values;
        EXPECT_EQ(spi[0].device, QString(c.device));
        const QJsonArray transfers = spi[0].data.value("transfers").toArray();
        ASSERT_EQ(transfers.size(), 1);
        EXPECT_EQ(transfers[0].toObject().value("tx").toString(), QString(c.tx)) << c.values;
    }

    // Two faults on the same device must give different statuses: the first fault leads to 0x45,
    // the second, with EIO, to 0x46. The log must then hold both messages, one of them with the
    // errno value.
    SimBoard::World().SetFault("spidev3.1", SimFault{true, 0, 0, 0});
    EXPECT_EQ(Status("DEBUG RUN SPI 3 1 1"), QString("0x45"));
    SimBoard::World().SetFault("spidev3.1", SimFault{false, EIO, 0, 0});
    EXPECT_EQ(Status("DEBUG RUN SPI 3 1 1"), QString("0x46"));
    const QString errors = ErrorLog::Instance()->GetErrorsAll().join('\n');
    EXPECT_TRUE(errors.contains("Unable to initialize the SPI port")) << errors.toStdString();
    EXPECT_TRUE(errors.contains(QString("Could not set intensity: %1").arg(EIO))) << errors.toStdString();

    // The values are those of the first accepted case, so the level alone accounts for the
    // refusal.
    SetLevel(eAccessFactory);
    EXPECT_EQ(Status("DEBUG RUN SPI 0 1 4660"), QString("0x01"));
}

TEST_F(SystemCommandTest, CamTriggerSetsTheCamerasPulseAndKeepsTheStoredTriggerTime)
{
    CameraManager* camera = CameraManager::Instance();
    ASSERT_GE(camera->ReInitialize(), 0);
    SetLevel(eAccessDeveloper);
    EXPECT_EQ(Status("DEBUG RUN CAM_TRIGGER -1"), QString("0x02"));
    EXPECT_EQ(Status("DEBUG RUN CAM_TRIGGER 800 1"), QString("0x03"));
    EXPECT_EQ(Status("DEBUG RUN CAM_TRIGGER 800"), QString("0x00"));

    // Read after the command and before the frame, so the trace holds the pulse of this one
    // exposure.
    const uint64_t seq = SimBoard::World().LastTraceSeq();
    CameraRawFrame frame;
    camera->GetRawFullFrame(0.01, &frame, eFilterWheelOPEN);
    const std::vector<SimTraceEvent> pulses = SimBoard::World().TraceSince(seq, "trigger");
    ASSERT_EQ(pulses.size(), 1u);
    EXPECT_EQ(pulses[0].data.value("request").toInt(), 800);
    // The pulse took 800, while the stored time still reads 500: the command must not overwrite
    // it.
    EXPECT_EQ(camera->GetTriggerTime_us(), 500u);
}
