/*
 * Pins each axis line: decimal left-aligned in ten columns, then at least two hex digits, so -90
 * gives 0xffa6, 65536 - 90.
 */
#include "commands/CmdHandler_Accelerometer.h"

#include <gtest/gtest.h>

TEST(AccelerometerText, XyzPadsTheDecimalAndGivesNegativesAsSixteenBitHex)
{
    EXPECT_EQ(AccelerometerXyzText(-90, 0, 255).toStdString(),
              "\n x -90       0xffa6\n y 0         0x00\n z 255       0xff\n");
    EXPECT_EQ(AccelerometerXyzText(-32768, 32767, -1).toStdString(),
              "\n x -32768    0x8000\n y 32767     0x7fff\n z -1        0xffff\n");
}
