/*
 * Drives the GPIO, PWM and trigger module attributes under /sys through the device call seam and
 * compares each result with the byte count or negative errno expected of the kernel. Writes go in
 * as text, and the outcome is read back either from the files or from the simulated world, so both
 * sides of an attribute are covered. The case tables are sequences, not independent checks: a row
 * relies on the state the rows before it left, so reordering or removing one changes what later
 * rows should return.
 */
#include "KernelCalls.h"
#include "drivers/BoardFixture.h"
#include "sim/board/SimSysfsPwm.h"

using SysfsGpioTest = BoardFixture;

TEST_F(SysfsGpioTest, ExportCreatesThePinsFilesAndUnexportRemovesThem)
{
    EXPECT_EQ(OpenPath("/sys/class/gpio/gpio14/value", O_RDONLY), -ENOENT);
    // A successful store returns all bytes written, the newline included: three here, two for the
    // bare "14" in the unexport below.
    EXPECT_EQ(Store("/sys/class/gpio/export", "14\n"), 3);
    EXPECT_EQ(Show("/sys/class/gpio/gpio14/direction"), "in\n");
    EXPECT_EQ(Show("/sys/class/gpio/gpio14/edge"), "none\n");
    EXPECT_EQ(Show("/sys/class/gpio/gpio14/active_low"), "0\n");
    // Kept open across the unexport, to tell a stale descriptor (ENODEV) from a path that no
    // longer exists (ENOENT).
    const int value = OpenPath("/sys/class/gpio/gpio14/value", O_RDWR);
    ASSERT_GT(value, 0);
    EXPECT_EQ(Store("/sys/class/gpio/unexport", "14"), 2);
    EXPECT_EQ(OpenPath("/sys/class/gpio/gpio14/value", O_RDONLY), -ENOENT);
    long result = 0;
    ReadOn(value, &result);
    EXPECT_EQ(result, -ENODEV); // a file opened before the pin went away
    OSCalls::Close(value);
}

TEST_F(SysfsGpioTest, RequestsAreCheckedAsTheKernelDoes)
{
    // Run in order on one board: the first row exports pin 14 and the rest work on it. The edge
    // has to go back to "none" before the direction can become "out", and only then is a value
    // accepted.
    const struct
    {
        const char* path;
        const char* text;
        long result;
    } cases[] = {
        {"/sys/class/gpio/export", "14", 2},
        {"/sys/class/gpio/export", "14", -EBUSY}, // already exported
        {"/sys/class/gpio/export", "160", -EINVAL},
        {"/sys/class/gpio/export", "abc", -EINVAL},
        {"/sys/class/gpio/export", "1 4", -EINVAL},
        {"/sys/class/gpio/unexport", "15", -EINVAL}, // not exported
        {"/sys/class/gpio/gpio14/direction", "sideways", -EINVAL},
        {"/sys/class/gpio/gpio14/value", "1", -EPERM}, // an input
        {"/sys/class/gpio/gpio14/edge", "rising", 6},
        {"/sys/class/gpio/gpio14/edge", "up", -EINVAL},
        {"/sys/class/gpio/gpio14/direction", "out", -EIO}, // a line with an edge cannot drive
        {"/sys/class/gpio/gpio14/edge", "none", 4},
        {"/sys/class/gpio/gpio14/direction", "out", 3},
        {"/sys/class/gpio/gpio14/edge", "both", -EIO}, // an output takes no edge
        {"/sys/class/gpio/gpio14/value", "1", 1},
        {"/sys/class/gpio/gpio14/value", "x", -EINVAL},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Store(c.path, c.text), c.result) << c.path << " <- " << c.text;
    // The level from the accepted "1" stands; the refused "x" after it changed nothing.
    EXPECT_TRUE(World().PinLevel(14));
}

TEST_F(SysfsGpioTest, ValuesAreLiveAndNeedASeekToBeReadAgain)
{
    // Pin 12, the spare line, has no chip model behind it (pin 15 is the converter's).
    ASSERT_EQ(Store("/sys/class/gpio/export", "12"), 2);
    const int fd = OpenPath("/sys/class/gpio/gpio12/value", O_RDONLY);
    ASSERT_GT(fd, 0);
    // Set after the file was opened, so the read shows the level is taken at read time and not at
    // open.
    World().SetPinInput(12, true);
    EXPECT_EQ(ReadOn(fd), "1\n");
    // Starts at 1 so that the 0 checked below must come from the read itself.
    long result = 1;
    EXPECT_EQ(ReadOn(fd, &result), "");
    EXPECT_EQ(result, 0); // at the end of the text until the next seek to 0
    World().SetPinInput(12, false);
    OSCalls::Lseek(fd, 0, SEEK_SET);
    EXPECT_EQ(ReadOn(fd), "0\n");
    OSCalls::Close(fd);
}

TEST_F(SysfsGpioTest, OutputLevelsAndActiveLow)
{
    ASSERT_EQ(Store("/sys/class/gpio/export", "2"), 1);
    // "high" makes the pin an output and drives it high in one write, with no separate store to
    // the value.
    EXPECT_EQ(Store("/sys/class/gpio/gpio2/direction", "high"), 4);
    EXPECT_TRUE(World().PinLevel(2));
    // Active low inverts the meaning of the value file, not the line: the pin stays high and now
    // reads as 0. Writing 1 afterwards therefore drives it low.
    EXPECT_EQ(Store("/sys/class/gpio/gpio2/active_low", "1"), 1);
    EXPECT_EQ(Show("/sys/class/gpio/gpio2/value"), "0\n");
    EXPECT_EQ(Store("/sys/class/gpio/gpio2/value", "1"), 1);
    EXPECT_FALSE(World().PinLevel(2));
    World().SetPinInput(2, true); // an output ignores the outside level
    EXPECT_FALSE(World().PinLevel(2));
}

TEST_F(SysfsGpioTest, OpenModesMustMatchTheAttribute)
{
    EXPECT_EQ(OpenPath("/sys/class/gpio/export", O_RDONLY), -EACCES);
    EXPECT_EQ(OpenPath("/sys/class/pwm/pwmchip0/npwm", O_RDWR), -EACCES);
    EXPECT_EQ(OpenPath("/sys/morva-trigger/trigger/trigger", O_RDONLY), -EACCES);
    const int fd = OpenPath("/sys/class/pwm/pwmchip0/npwm", O_RDONLY);
    ASSERT_GT(fd, 0);
    // Called directly rather than through Store, to see the plain -1 and errno. The file opened
    // properly for reading, so it is the descriptor's mode that refuses the write.
    EXPECT_EQ(OSCalls::Write(fd, "1", 1), -1);
    EXPECT_EQ(errno, EBADF);
    OSCalls::Close(fd);
}

using SysfsPwmTest = BoardFixture;

TEST_F(SysfsPwmTest, StatesAreCheckedAsTheKernelDoes)
{
    // Each limit is tried against what earlier rows set: with a period of 100000 a duty cycle of
    // 100001 is refused and 50000 taken, after which a period of 40000 would fall below the duty
    // cycle.
    const struct
    {
        const char* path;
        const char* text;
        long result;
    } cases[] = {
        {"/sys/class/pwm/pwmchip0/unexport", "0", -ENODEV}, // not exported
        {"/sys/class/pwm/pwmchip0/export", "1", -ENODEV},   // one channel only
        {"/sys/class/pwm/pwmchip0/export", "0", 1},
        {"/sys/class/pwm/pwmchip0/export", "0", -EBUSY},
        {"/sys/class/pwm/pwmchip0/pwm0/duty_cycle", "0", -EINVAL}, // no period yet
        {"/sys/class/pwm/pwmchip0/pwm0/enable", "1", -EINVAL},
        {"/sys/class/pwm/pwmchip0/pwm0/period", "100000", 6},
        {"/sys/class/pwm/pwmchip0/pwm0/duty_cycle", "100001", -EINVAL},
        {"/sys/class/pwm/pwmchip0/pwm0/duty_cycle", "50000", 5},
        {"/sys/class/pwm/pwmchip0/pwm0/period", "40000", -EINVAL}, // below the duty cycle
        {"/sys/class/pwm/pwmchip0/pwm0/period", "-5", -EINVAL},
        {"/sys/class/pwm/pwmchip0/pwm0/enable", "2", -EINVAL},
        {"/sys/class/pwm/pwmchip0/pwm0/enable", "1", 1},
        {"/sys/class/pwm/pwmchip0/pwm0/polarity", "inversed", -EBUSY}, // while enabled
    };
    for (const auto& c : cases)
        EXPECT_EQ(Store(c.path, c.text), c.result) << c.path << " <- " << c.text;
    // The refused period writes of 40000 and -5 left the earlier 100000 in place, and likewise the
    // refused 2 left enable at 1.
    EXPECT_EQ(Show("/sys/class/pwm/pwmchip0/pwm0/period"), "100000\n");
    EXPECT_EQ(Show("/sys/class/pwm/pwmchip0/pwm0/duty_cycle"), "50000\n");
    EXPECT_EQ(Show("/sys/class/pwm/pwmchip0/pwm0/enable"), "1\n");
    EXPECT_EQ(Show("/sys/class/pwm/pwmchip0/npwm"), "1\n");
}

TEST_F(SysfsPwmTest, WritesAreTracedAndListenersFollow)
{
    std::vector<uint64_t> duties;
    // The listener hears of every chip, so it filters on the number that matches pwmchip2.
    SimBoard::Pwm().AddListener(
        [&](uint32_t chip, const SimPwmState& s)
        {
            if (chip == 2)
                duties.push_back(s.duty);
        });
    ASSERT_EQ(Store("/sys/class/pwm/pwmchip2/export", "0"), 1);
    Store("/sys/class/pwm/pwmchip2/pwm0/period", "1000");
    Store("/sys/class/pwm/pwmchip2/pwm0/duty_cycle", "250");
    // The export brings no call. The period write reports the state with the duty still 0, the
    // duty cycle write reports 250.
    EXPECT_EQ(duties, (std::vector<uint64_t>{0, 250}));
    const std::vector<SimTraceEvent> trace = Trace(QStringLiteral("pwm"));
    // Two events for three stores: the export is not traced under "pwm". An assert, because the
    // lines below index the second event.
    ASSERT_EQ(trace.size(), 2u);
    EXPECT_EQ(trace[1].data.value(QStringLiteral("attribute")).toString(), QStringLiteral("duty_cycle"));
    EXPECT_EQ(trace[1].device, QStringLiteral("pwmchip2"));
}

using TriggerModuleTest = BoardFixture;

TEST_F(TriggerModuleTest, AttributesAreChecked)
{
    // The order matters: the trigger is refused until a pin is set, and the final export fails
    // because the module has claimed pin 141 by then.
    const struct
    {
        const char* path;
        const char* text;
        long result;
    } cases[] = {
        {"/sys/morva-trigger/trigger/trigger", "1", -EINVAL}, // no pin yet
        {"/sys/morva-trigger/trigger/gpio", "999", -EINVAL},
        {"/sys/morva-trigger/trigger/gpio", "141", 3},
        {"/sys/morva-trigger/trigger/activeHigh", "2", -EINVAL},
        {"/sys/morva-trigger/trigger/activeHigh", "0", 1},
        {"/sys/morva-trigger/trigger/trigger", "500", 3},
        {"/sys/class/gpio/export", "141", -EBUSY}, // the module holds the pin
    };
    for (const auto& c : cases)
        EXPECT_EQ(Store(c.path, c.text), c.result) << c.path << " <- " << c.text;
    // Reads back the accepted values, so the refused "999" and "2" left no mark.
    EXPECT_EQ(Show("/sys/morva-trigger/trigger/gpio"), "141\n");
    EXPECT_EQ(Show("/sys/morva-trigger/trigger/activeHigh"), "0\n");
}
