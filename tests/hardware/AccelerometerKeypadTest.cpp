/*
 * Drives the accelerometer and keypad classes against simulated devices and compares what their
 * callers get back. The sensor cases put the chip into a state (variant, pose, shake or alert) and
 * then read three axes, where 1 g comes out as about 90. The variant has to be chosen before Init,
 * because Init is what detects it, while pose, shake and alert may change between readings. The
 * keypad cases queue input events first and then drain them with GetKeypresses.
 */
#include "drivers/BoardFixture.h"

#include "hardware/Accelerometer.h"
#include "hardware/Keypad.h"
#include "sim/board/SimEvdevNode.h"
#include "sim/board/chips/SimAccelerometer.h"

#include <cerrno>
#include <linux/input.h>

namespace
{
SimAccelerometer& Chip()
{
    return SimBoard::Chip<SimAccelerometer>("accelerometer");
}
} // namespace

// The low six bits count as two's complement: 0x2B is 43 - 64 = -21 and gives -90. Setting bit 6
// on top of 21 changes nothing. The values fit a factor of about 4.3 with the fraction dropped, so
// 6 gives 25 and not 26.
TEST(AccelerometerConversion, FirstVariantAxesScaleToAbout90PerG)
{
    const struct
    {
        uint8_t reading;
        int16_t value;
    } cases[] = {{21, 90},   {6, 25},      {0, 0},      {31, 133},
                 {0x3F, -4}, {0x20, -137}, {0x2B, -90}, {0x40 | 21, 90}};
    for (const auto& c : cases)
        EXPECT_EQ(Accelerometer::ConvertFirstVariantAxis(c.reading), c.value) << int(c.reading);
}

using AccelerometerTest = BoardFixture;

TEST_F(AccelerometerTest, EachVariantReadsThePoseOnTheInstrumentsAxes)
{
    const struct
    {
        SimAccelerometer::Variant variant;
        bool first;
    } variants[] = {{SimAccelerometer::Variant::A, true}, {SimAccelerometer::Variant::B, false}};
    for (const auto& v : variants)
    {
        Chip().SetVariant(v.variant);
        Chip().SetPose(-1.0, 0.0, 0.0);
        Accelerometer sensor;
        ASSERT_GE(sensor.Init(), 0);
        ASSERT_TRUE(sensor.IsInitialized());
        EXPECT_EQ(sensor.FoundFirstVariant(), v.first);
        // y and z start at 1 so that the zeros expected below prove the call wrote them.
        int16_t x = 0, y = 1, z = 1;
        ASSERT_GE(sensor.GetOrientation(&x, &y, &z), 0);
        EXPECT_NEAR(x, -90, 1);
        EXPECT_EQ(y, 0);
        EXPECT_EQ(z, 0);
        Chip().SetPose(0.0, 0.0, 1.0);
        ASSERT_GE(sensor.GetOrientation(&x, &y, &z), 0);
        EXPECT_EQ(x, 0);
        EXPECT_NEAR(z, 90, 1);
    }
}

TEST_F(AccelerometerTest, EachSweepOfAShakenChipSeesItMoveUntilTheShakeEnds)
{
    // Sweeps that follow each other at once: a shake seen only in time would
    // show them all alike.
    for (const SimAccelerometer::Variant variant :
         {SimAccelerometer::Variant::A, SimAccelerometer::Variant::B})
    {
        Chip().SetVariant(variant);
        Chip().SetPose(-1.0, 0.0, 0.0);
        Accelerometer sensor;
        ASSERT_GE(sensor.Init(), 0);
        Chip().Shake(600000);
        int16_t x = 0, y = 0, z = 0;
        for (int sweep = 0; sweep < 4; ++sweep)
        {
            ASSERT_GE(sensor.GetOrientation(&x, &y, &z), 0);
            // 0.375 g on x and y on every other sweep, the first one shaken.
            const bool high = sweep % 2 == 0;
            // 0.375 g is about 34 units, so a shaken sweep reads -90 + 34 = -56 on x and 34 on y.
            EXPECT_NEAR(x, high ? -56 : -90, 2) << sweep;
            EXPECT_NEAR(y, high ? 34 : 0, 2) << sweep;
            EXPECT_EQ(z, 0) << sweep;
        }
        Chip().Shake(0);
        for (int sweep = 0; sweep < 2; ++sweep)
        {
            ASSERT_GE(sensor.GetOrientation(&x, &y, &z), 0);
            EXPECT_NEAR(x, -90, 1);
            EXPECT_EQ(y, 0);
        }
    }
}

TEST_F(AccelerometerTest, NoChipLeavesTheSensorUninitialised)
{
    Chip().SetVariant(SimAccelerometer::Variant::None);
    Accelerometer sensor;
    EXPECT_LT(sensor.Init(), 0);
    EXPECT_FALSE(sensor.IsInitialized());
    int16_t x = 7, y = 7, z = 7;
    // A failed reading must leave the caller's values alone, which is why x starts at 7 and not at
    // 0.
    EXPECT_EQ(sensor.GetOrientation(&x, &y, &z), -ENOENT);
    EXPECT_EQ(x, 7);
}

TEST_F(AccelerometerTest, ReadingsWithTheAlertBitArePassedOver)
{
    Accelerometer sensor;
    ASSERT_GE(sensor.Init(), 0);
    int16_t x = 0, y = 0, z = 0;
    ASSERT_GE(sensor.GetOrientation(&x, &y, &z), 0);
    Chip().SetAlert(true);
    Chip().SetPose(0.0, 0.0, 1.0);
    // The call still succeeds while the alert bit is set. x holds the earlier -90 although the
    // pose has moved to z, and the new pose shows only once the alert is cleared.
    ASSERT_GE(sensor.GetOrientation(&x, &y, &z), 0);
    // The chip was updating throughout: nothing new was read.
    EXPECT_NEAR(x, -90, 1);
    Chip().SetAlert(false);
    ASSERT_GE(sensor.GetOrientation(&x, &y, &z), 0);
    EXPECT_EQ(x, 0);
}

using KeypadTest = BoardFixture;

TEST_F(KeypadTest, OnlyReleasesCountInRecordsOfTheHostsSize)
{
    Keypad keypad;
    ASSERT_GE(keypad.Init(), 0);
    std::vector<uint16_t> codes{1, 2};
    // An empty queue answers -EAGAIN and still clears the vector, so codes from an earlier call
    // cannot be taken for new ones.
    EXPECT_EQ(keypad.GetKeypresses(&codes), -EAGAIN);
    EXPECT_TRUE(codes.empty());

    SimBoard::Keypad().PressKey(KEY_ENTER, 3, false); // held: down and autorepeat only
    int got = keypad.GetKeypresses(&codes);
    // The return value counts bytes read, not keys, so it is positive here although no code was
    // delivered.
    EXPECT_EQ(got, static_cast<int>(8 * sizeof(struct input_event)));
    EXPECT_TRUE(codes.empty());

    // The value 0 is the release of the key held above. It yields one code, and the repeats of the
    // last press add none.
    SimBoard::Keypad().Inject(EV_KEY, KEY_ENTER, 0);
    SimBoard::Keypad().PressKey(KEY_A);
    SimBoard::Keypad().PressKey(KEY_ENTER, 2);
    ASSERT_GT(keypad.GetKeypresses(&codes), 0);
    EXPECT_EQ(codes, (std::vector<uint16_t>{KEY_ENTER, KEY_A, KEY_ENTER}));
}

TEST_F(KeypadTest, AMissingDeviceIsReported)
{
    World().SetFault(QStringLiteral("event0"), Absent());
    Keypad keypad;
    EXPECT_LT(keypad.Init(), 0);
    EXPECT_FALSE(keypad.IsInitialized());
    std::vector<uint16_t> codes;
    EXPECT_LT(keypad.GetKeypresses(&codes), 0);
}
