// The ILLUMINATOR commands through the dispatcher, checked against the
// simulated converters and enable lines.
#include "InstrumentCommandFixture.h"

// A lamp has two independent sides here: a converter word that sets its brightness and an enable
// line that lights it. SET changes only the first, ENABLE and DISABLE only the second, and GET
// reports both. The tests read the simulated parts directly, so a good status alone isn't enough
// to pass.
class IlluminatorCommandTest : public InstrumentCommandFixture
{
protected:
    // A high level counts only when the pin is also driven as an output.
    bool Lit(uint32_t pin) { return SimBoard::World().PinIsOutput(pin) && SimBoard::World().PinLevel(pin); }
};

TEST_F(IlluminatorCommandTest, SetReachesTheConvertersItNames)
{
    const struct
    {
        const char* command;
        const char* status;
        uint16_t words[3]; // the converters' last accepted words afterwards
    } cases[] = {
        {"ILLUMINATOR SET 2 WHITE 50", "0x00", {0x8000, 0x47FF, 0x8000}},
        {"ILLUMINATOR SET illum1 white 150", "0x00", {0x4FFF, 0x47FF, 0x8000}},
        {"ILLUMINATOR SET 5 BLUE 10", "0x00", {0x8199, 0x8199, 0x8199}},
        {"ILLUMINATOR SET ALL 0 20", "0x00", {0x4333, 0x4333, 0x4333}},
        {"ILLUMINATOR SET 0 1 100", "0x00", {0x8FFF, 0x4333, 0x4333}}, // "0" is lamp 1, channel 1 blue
        {"ILLUMINATOR SET 3 WHITE -4", "0x00", {0x8FFF, 0x4333, 0x4000}},
        {"ILLUMINATOR SET 4 BLUE 10", "0x02", {0x8FFF, 0x4333, 0x4000}},
        {"ILLUMINATOR SET -1 BLUE 10", "0x02", {0x8FFF, 0x4333, 0x4000}},
        {"ILLUMINATOR SET 6 BLUE 10", "0x02", {0x8FFF, 0x4333, 0x4000}},
        {"ILLUMINATOR SET 1 2 10", "0x02", {0x8FFF, 0x4333, 0x4000}},
        {"ILLUMINATOR SET 1 -1 10", "0x02", {0x8FFF, 0x4333, 0x4000}},
        {"ILLUMINATOR SET 1 WHITE nan", "0x02", {0x8FFF, 0x4333, 0x4000}},
        {"ILLUMINATOR SET ILLUM4 WHITE 10", "0x03", {0x8FFF, 0x4333, 0x4000}},
        {"ILLUMINATOR SET 1 GREEN 10", "0x03", {0x8FFF, 0x4333, 0x4000}},
        {"ILLUMINATOR SET 1 WHITE", "0x03", {0x8FFF, 0x4333, 0x4000}},
    };
    // The rows build on each other, since a lamp not named keeps its last word. The top digit is
    // the channel, 4 for white and 8 for blue, and the lower 12 bits are the level, cut to a whole
    // number: 50 percent of 4095 is 2047, or 0x7FF, and 10 percent is 409, or 0x199. 150 is held
    // at 0xFFF and -4 at 0, whereas nan is refused.
    for (const auto& c : cases)
    {
        EXPECT_EQ(Status(c.command), QString(c.status)) << c.command;
        // All three are compared even when one is named, so a refused or misdirected command shows
        // on its neighbours too.
        for (int lamp = 1; lamp <= 3; ++lamp)
            EXPECT_EQ(LampState(lamp).word, c.words[lamp - 1]) << c.command << ", lamp " << lamp;
    }
}

TEST_F(IlluminatorCommandTest, GetAnswersTheLineAndTheStoredPercentage)
{
    // Asserted, because the answers below mean nothing unless these three went through.
    ASSERT_EQ(Status("ILLUMINATOR SET 2 WHITE 50"), "0x00");
    ASSERT_EQ(Status("ILLUMINATOR SET ILLUM1 WHITE 150"), "0x00");
    ASSERT_EQ(Status("ILLUMINATOR ENABLE 3"), "0x00");
    // The first value is the enable line, the second the percentage. Setting 50 percent didn't
    // switch the lamp on.
    EXPECT_EQ(Ask("ILLUMINATOR GET 2 WHITE"), "ILLUMINATOR 0x00 0 50.00");
    EXPECT_EQ(Ask("ILLUMINATOR GET ILLUM1 0"), "ILLUMINATOR 0x00 0 100.00");
    // Lamps 1 to 3 in order, a pair for each. Lamp 3 is enabled at 0 percent, and lamp 1 shows the
    // limited 100, not the 150 it was sent.
    EXPECT_EQ(Ask("ILLUMINATOR GET 5 WHITE"), "ILLUMINATOR 0x00 0 100.00 0 50.00 1 0.00");
    EXPECT_EQ(Status("ILLUMINATOR GET 1 7"), "0x02");
    EXPECT_EQ(Status("ILLUMINATOR GET 4 WHITE"), "0x02");
    EXPECT_EQ(Status("ILLUMINATOR GET 1 WHITE extra"), "0x03");
}

TEST_F(IlluminatorCommandTest, EnableAndDisableDriveTheLines)
{
    EXPECT_EQ(Status("ILLUMINATOR ENABLE"), "0x00");
    // Pins 91, 63 and 13 belong to lamps 1, 2 and 3. No argument means all lamps, as do ALL and 5.
    EXPECT_TRUE(Lit(91) && Lit(63) && Lit(13));
    EXPECT_EQ(Status("ILLUMINATOR DISABLE 1"), "0x00");
    EXPECT_TRUE(!Lit(91) && Lit(63) && Lit(13));
    EXPECT_EQ(Status("ILLUMINATOR DISABLE illum3"), "0x00");
    EXPECT_TRUE(!Lit(91) && Lit(63) && !Lit(13));
    EXPECT_EQ(Status("ILLUMINATOR DISABLE 4"), "0x02");
    // Lamp 2 is the only one still lit, so a refused DISABLE that acted anyway would show here.
    EXPECT_TRUE(Lit(63));
    EXPECT_EQ(Status("ILLUMINATOR DISABLE ALL"), "0x00");
    EXPECT_TRUE(!Lit(91) && !Lit(63) && !Lit(13));
    EXPECT_EQ(Status("ILLUMINATOR ENABLE 5"), "0x00");
    EXPECT_TRUE(Lit(91) && Lit(63) && Lit(13));
    EXPECT_EQ(Status("ILLUMINATOR DISABLE"), "0x00");
    EXPECT_TRUE(!Lit(91) && !Lit(63) && !Lit(13));
}

TEST_F(IlluminatorCommandTest, BelowFactoryLevelOrOnLowPowerNothingChanges)
{
    SetLevel(eAccessOEM);
    EXPECT_EQ(Status("ILLUMINATOR SET 1 WHITE 50"), "0x01");
    EXPECT_EQ(Status("ILLUMINATOR ENABLE"), "0x01");
    // With the level restored, the next refusals can only come from the power mode.
    SetLevel(eAccessFactory);
    PowerState::Set(ePowerModeLow);
    EXPECT_NE(Status("ILLUMINATOR SET 1 WHITE 50"), "0x00");
    EXPECT_NE(Status("ILLUMINATOR ENABLE"), "0x00");
    // Checked after both kinds of refusal: neither the brightness nor the line was touched on the
    // way to the error.
    EXPECT_EQ(LampState(1).whiteCode, 0);
    EXPECT_FALSE(Lit(91));
}
