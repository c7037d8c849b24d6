/*
 * Checks the helpers that read and write sysfs files, by path and by open handle, against the
 * simulated board. A write returns the number of characters sent; an integer read returns the
 * number of bytes the file gave, while the parsed number goes out through the pointer. Failures
 * give -1 and leave that integer as it was.
 */
#include "BoardFixture.h"

#include "drivers/DriverIO.h"
#include "sim/board/SimSysfsGpio.h"

#include <fcntl.h>

using DriverIOTest = BoardFixture;

TEST_F(DriverIOTest, IntegerWriteIsBareDecimalText)
{
    // The kernel would refuse "14\n0" or a terminator; the export proves the text.
    EXPECT_EQ(DriverWrite("/sys/class/gpio/export", 14), 2);
    EXPECT_TRUE(SimBoard::Gpio().IsExported(14));
}

TEST_F(DriverIOTest, RepeatedReadsOfOneHandleStartAtOffsetZero)
{
    // A spare line: no chip model drives it.
    ASSERT_EQ(DriverWrite("/sys/class/gpio/export", 12), 2);
    // The level changes between two reads of one open handle. A read that went on from the old
    // offset would find the end of the text instead of the new 0.
    const int handle = DriverOpen("/sys/class/gpio/gpio12/value", O_RDWR);
    ASSERT_GT(handle, 0);
    World().SetPinInput(12, true);
    int value = -1;
    EXPECT_EQ(DriverRead(handle, &value), 2);
    EXPECT_EQ(value, 1);
    World().SetPinInput(12, false);
    EXPECT_EQ(DriverRead(handle, &value), 2);
    EXPECT_EQ(value, 0);
    DriverClose(handle);
}

TEST_F(DriverIOTest, ClosedHandlesAndMissingPathsGiveMinusOne)
{
    char buffer[8] = {};
    int value = 42;
    // 0 counts as closed just like -1, although it is a valid descriptor number to the system.
    for (int handle : {0, -1})
    {
        EXPECT_EQ(DriverRead(handle, buffer, sizeof(buffer)), -1);
        EXPECT_EQ(DriverWrite(handle, "1", 1), -1);
        EXPECT_EQ(DriverRead(handle, &value), -1);
        EXPECT_EQ(DriverWrite(handle, 1), -1);
    }
    EXPECT_EQ(DriverRead("/sys/class/gpio/gpio99/value", &value), -1);
    EXPECT_EQ(DriverWrite("/sys/class/gpio/gpio99/value", 1), -1);
    EXPECT_EQ(value, 42);
}

TEST_F(DriverIOTest, PathReadParsesTheText)
{
    ASSERT_EQ(DriverWrite("/sys/class/pwm/pwmchip0/export", 0), 1);
    ASSERT_EQ(DriverWrite("/sys/class/pwm/pwmchip0/pwm0/period", 123456), 6);
    int value = 0;
    // Six digits and the newline that sysfs adds make 7.
    EXPECT_EQ(DriverRead("/sys/class/pwm/pwmchip0/pwm0/period", &value), 7);
    EXPECT_EQ(value, 123456);
}
