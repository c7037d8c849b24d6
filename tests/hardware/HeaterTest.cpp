// One heater's PWM channel, checked against the simulated PWM chip.
#include "drivers/BoardFixture.h"

#include "hardware/Heater.h"
#include "sim/board/SimSysfsPwm.h"

class HeaterTest : public BoardFixture
{
protected:
    void SetUp() override
    {
        BoardFixture::SetUp();
        ASSERT_GE(m_Heater.Init(CHIP), 0);
    }
    // Reads the simulated chip directly, so a case does not rely on the heater's own getters.
    static SimPwmState Chip() { return SimBoard::Pwm().State(CHIP); }

    static constexpr uint32_t CHIP = 2;
    Heater m_Heater;
};

TEST_F(HeaterTest, StartsAtTenKilohertzOffAndEnabled)
{
    EXPECT_TRUE(m_Heater.IsInitialized());
    // 10 kHz is a period of 100000 ns, so one percent of duty is 1000 ns.
    EXPECT_EQ(Chip().period, 100000u);
    EXPECT_EQ(Chip().duty, 0u);
    EXPECT_TRUE(Chip().enabled);
}

TEST_F(HeaterTest, DutyCycleIsClampedAndTruncatedToWholeNanoseconds)
{
    // 33.33339 percent is 33333.39 ns and loses its fraction; 0.000001 percent is 0.001 ns and
    // becomes 0. The row with 100 must stay last, because the getter below is checked against it.
    const struct
    {
        double percent;
        uint64_t duty;
    } cases[] = {{30, 30000}, {-5, 0}, {150, 100000}, {33.33339, 33333}, {0.000001, 0}, {100, 100000}};
    for (const auto& c : cases)
    {
        ASSERT_GE(m_Heater.SetDutyCycle(c.percent), 0) << c.percent;
        EXPECT_EQ(Chip().duty, c.duty) << c.percent;
    }
    double percent = 0;
    ASSERT_GE(m_Heater.GetDutyCycle(&percent), 0);
    EXPECT_DOUBLE_EQ(percent, 100.0);
}

TEST_F(HeaterTest, PeriodChangesInBothDirectionsKeepThePercentage)
{
    // Lengthening must write the period first and shortening the duty cycle
    // first: the kernel refuses a duty cycle above the period.
    ASSERT_GE(m_Heater.SetDutyCycle(50), 0);
    // The duty cycle for 50 percent becomes 500000 ns, which is above the old period of 100000.
    ASSERT_GE(m_Heater.SetPeriod_ns(1000000), 0);
    EXPECT_EQ(Chip().period, 1000000u);
    EXPECT_EQ(Chip().duty, 500000u);
    // The reverse case: the duty cycle still stands at 500000 ns, far above the new period, and
    // has to drop to 20000 first.
    ASSERT_GE(m_Heater.SetPeriod_ns(40000), 0);
    EXPECT_EQ(Chip().period, 40000u);
    EXPECT_EQ(Chip().duty, 20000u);
    uint32_t period = 0;
    ASSERT_GE(m_Heater.GetPeriod_ns(&period), 0);
    EXPECT_EQ(period, 40000u);
}

TEST_F(HeaterTest, EnableFollowsTheChannel)
{
    ASSERT_GE(m_Heater.SetEnabled(false), 0);
    EXPECT_FALSE(Chip().enabled);
    // Starts as true, so the false below must come from the call.
    bool enabled = true;
    ASSERT_GE(m_Heater.GetEnabled(&enabled), 0);
    EXPECT_FALSE(enabled);
}

TEST_F(HeaterTest, MissingChipFailsInit)
{
    // A separate heater on channel 1, as the fixture's own is already set up on channel 2.
    Heater missing;
    World().SetFault(QStringLiteral("pwmchip1"), Absent());
    EXPECT_LT(missing.Init(1), 0);
    EXPECT_FALSE(missing.IsInitialized());
}
