// The converter word for each percentage and channel, as the simulated
// converter receives it, and what the illuminator keeps.
#include "InstrumentFixture.h"

#include "instrument/Illuminator.h"

#include <cerrno>
#include <cmath>
#include <limits>

// Drives an Illuminator over the simulated SPI bus and compares three views of each setting: the
// word on the bus, the code the simulated lamp holds, and the percentage the object gives back.
// The high bits of the word pick the channel, 0x4000 for white and 0x8000 for blue, and the low
// twelve carry the code, percent times 4095 over 100. The later cases set a fault on the device
// before the call that meets it.
class IlluminatorTest : public InstrumentFixture
{
};

TEST_F(IlluminatorTest, EachPercentageReachesTheConverterAsItsWord)
{
    Illuminator lamp;
    ASSERT_GE(lamp.Init(3, 0), 0);
    ASSERT_TRUE(lamp.IsInitialized());
    const struct
    {
        eIlluminatorChannel channel;
        double percent;
        uint16_t word;
        double stored;
    } cases[] = {
        {eIllum_Channel_White, 50.0, 0x47FF, 50.0}, // 2047.5 truncated
        {eIllum_Channel_Blue, 10.0, 0x8199, 10.0},  // 409.5 truncated
        {eIllum_Channel_White, 100.0, 0x4FFF, 100.0},
        {eIllum_Channel_White, 150.0, 0x4FFF, 100.0}, // clamped, and stored clamped
        {eIllum_Channel_Blue, 99.99, 0x8FFE, 99.99},
        {eIllum_Channel_White, 0.03, 0x4001, 0.03},
        {eIllum_Channel_White, 0.0, 0x4000, 0.0},
        {eIllum_Channel_Blue, -5.0, 0x8000, -5.0}, // code 0, stored as given
        {eIllum_Channel_Blue, std::numeric_limits<double>::infinity(), 0x8FFF, 100.0},
    };
    for (const auto& c : cases)
    {
        // Taken before the write, so the comparison below also proves that exactly one word went
        // out for this call.
        const uint64_t mark = Mark();
        EXPECT_GE(lamp.SetIntensity(c.channel, c.percent), 0) << c.percent;
        EXPECT_EQ(SpiWords(mark), (std::vector<std::pair<int, uint16_t>>{{0, c.word}})) << c.percent;
        // Chip select 0 is read back as lamp 1, and chip select 1 as lamp 2 below.
        const SimLampState state = LampState(1);
        EXPECT_EQ(state.word, c.word) << c.percent;
        EXPECT_EQ(c.channel == eIllum_Channel_White ? state.whiteCode : state.blueCode, c.word & 0x0FFF);
        EXPECT_DOUBLE_EQ(lamp.GetIntensity(c.channel), c.stored) << c.percent;
    }
    EXPECT_TRUE(World().TraceSince(0, QStringLiteral("violation")).empty());
}

TEST_F(IlluminatorTest, AFailedWriteStillStoresThePercentage)
{
    Illuminator lamp;
    ASSERT_GE(lamp.Init(3, 1), 0);
    World().SetFault(QStringLiteral("spidev3.1"), Failing(EIO, 0, 1));
    EXPECT_LT(lamp.SetIntensity(eIllum_Channel_White, 40.0), 0);
    EXPECT_DOUBLE_EQ(lamp.GetIntensity(eIllum_Channel_White), 40.0);
    EXPECT_EQ(LampState(2).whiteCode, 0);
}

TEST_F(IlluminatorTest, AnAbsentConverterDoesNotInitialise)
{
    World().SetFault(QStringLiteral("spidev3.2"), Absent());
    Illuminator lamp;
    EXPECT_LT(lamp.Init(3, 2), 0);
    EXPECT_FALSE(lamp.IsInitialized());
}
