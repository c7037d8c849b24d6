/*
 * Checks the driver for the kernel module that owns the trigger pin and makes the pulses. Init
 * must succeed before TriggerPulse writes anything. The active level is a separate setting, which
 * the driver also remembers for its getter.
 */
#include "BoardFixture.h"

#include "drivers/BoardPins.h"
#include "drivers/DriverIO.h"
#include "drivers/Trigger.h"
#include "sim/board/SimTriggerModule.h"

#include <cerrno>

using TriggerTest = BoardFixture;

TEST_F(TriggerTest, InitHandsThePinToTheModule)
{
    Trigger trigger;
    EXPECT_GT(trigger.Init(GPIO5_13, true), 0);
    EXPECT_EQ(SimBoard::TriggerModule().Pin(), static_cast<int>(GPIO5_13));
}

TEST_F(TriggerTest, PulseWritesTheMagnitude)
{
    Trigger trigger;
    ASSERT_GT(trigger.Init(GPIO5_13, true), 0);
    // The sign is dropped before writing, so -3 goes out as one character, just like 3.
    EXPECT_EQ(trigger.TriggerPulse(-3), 1);
    EXPECT_EQ(trigger.TriggerPulse(3), 1);
    EXPECT_EQ(trigger.TriggerPulse(500), 3);
    const std::vector<SimTraceEvent> pulses = Trace(QStringLiteral("trigger"));
    ASSERT_EQ(pulses.size(), 3u);
    EXPECT_EQ(pulses[0].data.value(QStringLiteral("request")).toInt(), 3);
    EXPECT_EQ(pulses[1].data.value(QStringLiteral("request")).toInt(), 3);
    EXPECT_EQ(pulses[2].data.value(QStringLiteral("request")).toInt(), 500);
}

TEST_F(TriggerTest, PulseBeforeInitWritesNothing)
{
    Trigger trigger;
    EXPECT_EQ(trigger.TriggerPulse(3), -1);
    EXPECT_TRUE(Trace(QStringLiteral("trigger")).empty());
}

TEST_F(TriggerTest, PolarityIsWrittenOnlyBySetActiveHigh)
{
    Trigger trigger;
    // The false given here does not reach the module; only the later SetActiveHigh changes its
    // polarity.
    ASSERT_GT(trigger.Init(GPIO5_13, false), 0);
    EXPECT_TRUE(SimBoard::TriggerModule().ActiveHigh()); // the module's own default
    bool on = true;
    EXPECT_EQ(trigger.SetActiveHigh(false), 1);
    EXPECT_FALSE(SimBoard::TriggerModule().ActiveHigh());
    EXPECT_EQ(trigger.GetActiveHigh(&on), 0);
    EXPECT_FALSE(on);

    World().SetFault(QStringLiteral("trigger"), Failing(EIO));
    EXPECT_LT(trigger.SetActiveHigh(true), 0);
    // The failed write leaves the remembered level at false, which is still what the module uses.
    EXPECT_EQ(trigger.GetActiveHigh(&on), 0);
    EXPECT_FALSE(on);
}

TEST_F(TriggerTest, ExportedPinOrMissingModuleFailsInit)
{
    // A line exported through sysfs is already claimed, so the module cannot take it.
    ASSERT_EQ(DriverWrite("/sys/class/gpio/export", static_cast<int>(GPIO5_13)), 3);
    Trigger busy;
    EXPECT_LT(busy.Init(GPIO5_13, true), 0);
    EXPECT_EQ(busy.TriggerPulse(1), -1);

    World().SetFault(QStringLiteral("trigger"), Absent());
    Trigger missing;
    // This pin was not exported, so the absent module alone makes Init fail.
    EXPECT_LT(missing.Init(GPIO5_12, true), 0);
}
