// The ODOMETER commands through the dispatcher, checked against the
// simulated EEPROM's bytes.
#include "InstrumentCommandFixture.h"

class OdometerCommandTest : public InstrumentCommandFixture
{
};

TEST_F(OdometerCommandTest, SetStoresTheCountLittleEndianAndGetAnswersIt)
{
    EXPECT_EQ(Ask("ODOMETER SET FILTERWHEEL 3600"), "ODOMETER 0x00");
    // Each counter takes four bytes at four times its id, so id 2 starts at byte 8. 3600 is
    // 0x0E10, stored low byte first as 10 0E 00 00.
    EXPECT_EQ(EepromBytes(8, 4), (std::vector<uint8_t>{0x10, 0x0E, 0x00, 0x00}));
    EXPECT_EQ(Ask("ODOMETER GET FILTERWHEEL"), "ODOMETER 0x00 3600");
    EXPECT_EQ(Ask("ODOMETER GET filterwheel ignored"), "ODOMETER 0x00 3600");
    // Id 5 is ILLUM3, at byte 5 * 4 = 20. All 32 bits set read back as 4294967295.
    EXPECT_EQ(Ask("ODOMETER SET 5 -1"), "ODOMETER 0x00"); // taken as unsigned
    EXPECT_EQ(EepromBytes(20, 4), std::vector<uint8_t>(4, 0xFF));
    EXPECT_EQ(Ask("ODOMETER GET ILLUM3"), "ODOMETER 0x00 4294967295");

    const SCP all = Send("ODOMETER GET ALL");
    // Every count is preceded by a line break as an argument of its own, so six counters make
    // twelve arguments.
    EXPECT_EQ(all.GetArgsStringList(),
              (QStringList{"\n", "0", "\n", "0", "\n", "3600", "\n", "0", "\n", "0", "\n", "4294967295"}));
    EXPECT_EQ(all.GetFullSCP(), "ODOMETER 0x00 \n 0 \n 0 \n 3600 \n 0 \n 0 \n 4294967295");
}

TEST_F(OdometerCommandTest, ClearZeroesAllSixAndSetAllOnlySaves)
{
    ASSERT_EQ(Status("ODOMETER SET MEASUREMENTS 7"), "0x00");
    ASSERT_EQ(Status("ODOMETER SET ILLUM2 9"), "0x00");
    // ALL takes no value here and must leave the counts as set, so byte 0 still holds the 7.
    EXPECT_EQ(Status("ODOMETER SET ALL"), "0x00");
    EXPECT_EQ(EepromBytes(0, 1), std::vector<uint8_t>{7});
    EXPECT_EQ(Status("ODOMETER CLEAR"), "0x00");
    // Six counters of four bytes cover bytes 0 to 23.
    EXPECT_EQ(EepromBytes(0, 24), std::vector<uint8_t>(24, 0));
    EXPECT_EQ(Ask("ODOMETER GET ILLUM2"), "ODOMETER 0x00 0");
}

TEST_F(OdometerCommandTest, BadArgumentsChangeNothing)
{
    ASSERT_EQ(Status("ODOMETER SET CALIBRATIONS 5"), "0x00");
    // A number that is no counter's id gives 0x5E, an unknown name 0x03. Surplus words are found
    // first: "GET 7 a b" answers 0x03 although 7 is out of range.
    const struct
    {
        const char* command;
        const char* status;
    } cases[] = {
        {"ODOMETER SET CALIBRATIONS 6 surplus", "0x03"},
        {"ODOMETER SET ALL 6", "0x03"},
        {"ODOMETER CLEAR now", "0x03"},
        {"ODOMETER SET CALIBRATIONS", "0x03"},
        {"ODOMETER SET WHEEL 6", "0x03"},
        {"ODOMETER SET 6 6", "0x5E"},
        {"ODOMETER GET 7 a b", "0x03"},
        {"ODOMETER GET 6", "0x5E"},
        {"ODOMETER GET -1", "0x5E"},
        {"ODOMETER GET", "0x03"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(Status(c.command), QString(c.status)) << c.command;
        EXPECT_EQ(Ask("ODOMETER GET CALIBRATIONS"), "ODOMETER 0x00 5") << c.command;
        // The stored bytes are checked besides the answer, so a change in only one of the two
        // would show.
        EXPECT_EQ(EepromBytes(4, 4), (std::vector<uint8_t>{5, 0, 0, 0})) << c.command;
    }
}

TEST_F(OdometerCommandTest, GetIsForUsersAndTheChangesForTheFactory)
{
    SetLevel(eAccessUser);
    EXPECT_EQ(Ask("ODOMETER GET MEASUREMENTS"), "ODOMETER 0x00 0");
    // 0x01 refuses the command for its access level, while the same counter can still be read.
    EXPECT_EQ(Status("ODOMETER SET MEASUREMENTS 1"), "0x01");
    EXPECT_EQ(Status("ODOMETER CLEAR"), "0x01");
    PowerState::Set(ePowerModeLow);
    EXPECT_NE(Status("ODOMETER GET MEASUREMENTS"), "0x00");
}
