/*
 * Checks that the PWM driver brings a chip's channel to a known state, passes later settings on to
 * sysfs and gives the channel back when destroyed. Successful setters return the characters
 * written and getters the bytes read, newline included; errors are negative. The cases compare
 * these results with the state or the trace of the simulated chip.
 */
#include "BoardFixture.h"

#include "drivers/DriverIO.h"
#include "drivers/PWM.h"
#include "sim/board/SimSysfsPwm.h"

#include <cerrno>

using PWMTest = BoardFixture;

TEST_F(PWMTest, InitStartsAtTenMillisecondsDutyZeroEnabled)
{
    PWM pwm;
    ASSERT_EQ(pwm.Init(1), 0);
    const SimPwmState state = SimBoard::Pwm().State(1);
    EXPECT_TRUE(state.exported);
    // 10000000 ns is 10 ms; its eight digits and the newline make the 9 that the period getter
    // returns.
    EXPECT_EQ(state.period, 10000000u);
    EXPECT_EQ(state.duty, 0u);
    EXPECT_TRUE(state.enabled);

    uint32_t period = 0;
    // Starts off the expected 0, as enabled starts off true, so a getter that stored nothing would
    // show.
    uint32_t duty = 1;
    bool enabled = false;
    EXPECT_EQ(pwm.Get_PWM_Period_ns(&period), 9);
    EXPECT_EQ(period, 10000000u);
    EXPECT_EQ(pwm.Get_PWM_DutyCycleOnTime_ns(&duty), 2);
    EXPECT_EQ(duty, 0u);
    EXPECT_EQ(pwm.Get_PWM_Enabled(&enabled), 2);
    EXPECT_TRUE(enabled);
}

TEST_F(PWMTest, SettersReachTheChipAndTheKernelRulesHold)
{
    PWM pwm;
    ASSERT_EQ(pwm.Init(0), 0);
    // The period can shrink from 10 ms to 0.1 ms because the duty time is still 0; the kernel
    // refuses a period shorter than the duty time.
    EXPECT_EQ(pwm.Set_PWM_Period_ns(100000), 6);
    EXPECT_EQ(pwm.Set_PWM_DutyCycleOnTime_ns(16000), 5);
    EXPECT_LT(pwm.Set_PWM_DutyCycleOnTime_ns(100001), 0); // above the period
    EXPECT_LT(pwm.Set_PWM_Period_ns(0), 0);
    EXPECT_EQ(pwm.Set_PWM_Enabled(false), 1);
    // The refused writes must leave the earlier 100000 and 16000 in place.
    const SimPwmState state = SimBoard::Pwm().State(0);
    EXPECT_EQ(state.period, 100000u);
    EXPECT_EQ(state.duty, 16000u);
    EXPECT_FALSE(state.enabled);
}

TEST_F(PWMTest, ChannelLeftExportedIsTakenOver)
{
    ASSERT_EQ(DriverWrite("/sys/class/pwm/pwmchip2/export", 0), 1);
    PWM pwm;
    EXPECT_EQ(pwm.Init(2), 0);
    EXPECT_TRUE(SimBoard::Pwm().State(2).enabled);
}

TEST_F(PWMTest, MissingChipFailsAndLaterWritesFindNoFiles)
{
    for (const bool absent : {false, true})
    {
        const uint32_t chip = absent ? 1 : 7; // chip 7 does not exist; chip 1 is marked absent
        if (absent)
            World().SetFault(QStringLiteral("pwmchip1"), Absent());
        PWM pwm;
        EXPECT_LT(pwm.Init(chip), 0);
        EXPECT_EQ(pwm.Set_PWM_Period_ns(1000), -1);
        EXPECT_EQ(pwm.Set_PWM_DutyCycleOnTime_ns(0), -1);
        EXPECT_EQ(pwm.Set_PWM_Enabled(true), -1);
        uint32_t period = 77;
        EXPECT_EQ(pwm.Get_PWM_Period_ns(&period), -1);
        EXPECT_EQ(period, 77u);
    }
}

TEST_F(PWMTest, FailingWriteIsTheInitResult)
{
    // Export and the period write pass; the duty-cycle write fails, enable still runs.
    World().SetFault(QStringLiteral("pwmchip0"), Failing(EIO, 2, 1));
    PWM pwm;
    // Init goes on after the failed write but keeps its error: the enable that succeeds afterwards
    // must not hide the -1.
    EXPECT_EQ(pwm.Init(0), -1);
    EXPECT_TRUE(SimBoard::Pwm().State(0).enabled);
}

TEST_F(PWMTest, DestructorStopsAndUnexports)
{
    {
        PWM pwm;
        ASSERT_EQ(pwm.Init(0), 0);
        pwm.Set_PWM_DutyCycleOnTime_ns(5000000);
    }
    EXPECT_FALSE(SimBoard::Pwm().State(0).exported);
    // The channel is already unexported here, so the stop is looked for in the trace, as a write
    // of 0 to enable.
    bool sawDisable = false;
    for (const SimTraceEvent& event : Trace(QStringLiteral("pwm")))
        if (event.data.value(QStringLiteral("attribute")).toString() == QLatin1String("enable") &&
            event.data.value(QStringLiteral("value")).toInt() == 0)
            sawDisable = true;
    EXPECT_TRUE(sawDisable);
}
