/*
 * Checks EEPROM reads and writes by sending command packets through the dispatcher and comparing
 * the answers with the simulated chip's image and its bus trace. Text and binary are set on the
 * packet separately, so no framing is involved, and the connection kind decides the access level a
 * command starts with. The board must be set up before the command rows are registered and full
 * power is set. Faults are injected into the simulated world to see how bus errors are answered.
 */
#include "drivers/BoardFixture.h"

#include "base/PowerState.h"
#include "base/StartUp.h"
#include "commands/CommandTable.h"
#include "dispatcher/CommandHandler.h"
#include "sim/board/chips/SimEeprom.h"

#include <QUuid>

#include <cerrno>

class EEPROMCommandTest : public BoardFixture
{
protected:
    // Full power is set for each test because these commands are refused in low power.
    void SetUp() override
    {
        BoardFixture::SetUp();
        StartUp::RegisterMetaTypes();
        RegisterCommunicationMetaTypes();
        RegisterCommandRows();
        PowerState::Set(ePowerModeFull);
    }

    // Commands of a script run at factory level; a host connection starts at user level.
    SCP Run(const QByteArray& text, const QByteArray& binary = QByteArray(),
            eCommConnection kind = eCommConnectionDAST)
    {
        CommandData data;
        data.m_EntityID = m_Source;
        data.m_ConnectionID = kind;
        data.m_SCP.SetFullSCP(text);
        data.m_SCP.SetBinary(binary);
        data.m_SCP.SetCommConnection(kind);
        return CommandHandler::Instance()->Dispatch(data).m_SCP;
    }

    QUuid m_Source = QUuid::createUuid();
};

TEST_F(EEPROMCommandTest, WrittenBytesReadBack)
{
    const QByteArray bytes("\x01\x02\xFE\x7F", 4);
    SCP answer = Run("EEPROM WRITE 16", bytes);
    EXPECT_EQ(answer.GetStatus(), STATUS_OK);
    answer = Run("EEPROM READ 16 4");
    EXPECT_EQ(answer.GetStatus(), STATUS_OK);
    EXPECT_EQ(answer.GetBinary(), bytes);
}

TEST_F(EEPROMCommandTest, ReadsAnswerExactlyTheRequestedCount)
{
    // The device has 256 bytes. A read at 250 for 10 gets bytes 250 to 255 in six transfers, one
    // per byte, and four zeros to fill the count. A start outside the device answers zeros without
    // touching the bus, and a count of zero or less answers nothing.
    std::vector<uint8_t> image(SimEeprom::SIZE, 0xAB);
    SimBoard::Eeprom().SetImage(image);
    const struct
    {
        const char* command;
        QByteArray binary;
        size_t transfers;
    } cases[] = {
        {"EEPROM READ 250 10", QByteArray(6, '\xAB') + QByteArray(4, '\0'), 6},
        {"EEPROM READ 300 4", QByteArray(4, '\0'), 0},
        {"EEPROM READ 0 0", QByteArray(), 0},
        {"EEPROM READ 10 -3", QByteArray(), 0},
        {"EEPROM READ -1 2", QByteArray(2, '\0'), 0},
    };
    for (const auto& c : cases)
    {
        // Taken just before the command, so that only its own transfers are counted.
        const uint64_t seq = World().LastTraceSeq();
        const SCP answer = Run(c.command);
        EXPECT_EQ(answer.GetStatus(), STATUS_OK) << c.command;
        EXPECT_EQ(answer.GetBinary(), c.binary) << c.command;
        EXPECT_EQ(World().TraceSince(seq, QStringLiteral("i2c")).size(), c.transfers) << c.command;
    }
}

TEST_F(EEPROMCommandTest, WriteIsClippedToTheDevice)
{
    // Bytes 254 and 255 take the first two values. The third is dropped and does not wrap round to
    // address 0, which still reads 0xFF.
    EXPECT_EQ(Run("EEPROM WRITE 254", QByteArray("\x11\x22\x33", 3)).GetStatus(), STATUS_OK);
    const std::vector<uint8_t> image = SimBoard::Eeprom().Image();
    EXPECT_EQ(image[254], 0x11);
    EXPECT_EQ(image[255], 0x22);
    EXPECT_EQ(image[0], 0xFF);
}

TEST_F(EEPROMCommandTest, SurplusArgumentIsRefusedBeforeTheWrite)
{
    // The value sent differs from the old one in every bit, so a write that slipped through would
    // be seen.
    const uint8_t before = SimBoard::Eeprom().Image()[20];
    EXPECT_EQ(Run("EEPROM WRITE 20 extra", QByteArray(1, char(before ^ 0xFF))).GetStatus(),
              STATUS_BAD_CMD_FORMAT);
    EXPECT_EQ(SimBoard::Eeprom().Image()[20], before);
    EXPECT_EQ(Run("EEPROM READ 20 1 extra").GetStatus(), STATUS_BAD_CMD_FORMAT);
}

TEST_F(EEPROMCommandTest, BusFailuresAnswerTheirStatus)
{
    // The fault is set anew for each command. The same bus error answers as a read failure or a
    // write failure, depending on the command.
    World().SetFault(QStringLiteral("eeprom"), Failing(EIO, 1, 1));
    EXPECT_EQ(Run("EEPROM READ 16 4").GetStatus(), STATUS_FILE_READ_FAIL);
    World().SetFault(QStringLiteral("eeprom"), Failing(EIO, 1, 1));
    EXPECT_EQ(Run("EEPROM WRITE 16", QByteArray(4, '\x01')).GetStatus(), STATUS_FILE_WRITE_FAIL);
}

TEST_F(EEPROMCommandTest, BelowFactoryAccessBothAreUnknown)
{
    // A TCP source starts at user level, and the answer is that of an unknown command, not an
    // access refusal, so the host does not learn that the command exists.
    EXPECT_EQ(Run("EEPROM READ 16 4", QByteArray(), eCommConnectionTCP).GetStatus(), STATUS_BAD_CMD);
    EXPECT_EQ(Run("EEPROM WRITE 16", QByteArray(4, '\x01'), eCommConnectionTCP).GetStatus(), STATUS_BAD_CMD);
    EXPECT_EQ(SimBoard::Eeprom().Image()[16], 0xFF);
}

TEST_F(EEPROMCommandTest, RefusedInLowPower)
{
    PowerState::Set(ePowerModeLow);
    EXPECT_NE(Run("EEPROM READ 16 4").GetStatus(), STATUS_OK);
    // The mode is shared by the whole process, so it is put back for whatever runs next.
    PowerState::Set(ePowerModeFull);
}

TEST_F(EEPROMCommandTest, HugeCountIsRefused)
{
    // The count fits a 32-bit integer, so parsing alone would not stop it. As reads past the end
    // are filled with zeros, without a limit this one would need an answer of two billion bytes.
    EXPECT_EQ(Run("EEPROM READ 0 2000000000").GetStatus(), STATUS_BAD_CMD_ARG);
}
