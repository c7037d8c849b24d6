#include "base/InstrumentHelpers.h"
#include "base/StatusCodes.h"

#include <QFile>
#include <QTimer>

#include <gtest/gtest.h>
#include <sys/sysinfo.h>

TEST(InstrumentHelpers, GpioNumbers)
{
    EXPECT_EQ(GPIO_BankPortToBit(5, 17), 145u);
    EXPECT_EQ(GPIO_BankPortToBit(0, 3), 3u);
    EXPECT_EQ(GPIO_BankPortToBit(1, 0), 0u);
    EXPECT_EQ(GPIO_BankPortToBit(2, 31), 63u);
}

TEST(InstrumentHelpers, WavelengthValuesOfEveryPosition)
{
    for (int p = eFilterWheel400; p <= eFilterWheel700; ++p)
    {
        const eFilterWheel pos = static_cast<eFilterWheel>(p);
        const uint32_t value = WavelengthValueFromFilterWheelEnum(pos);
        if (pos == eFilterWheel690)
        {
            EXPECT_EQ(value, 1u);
            EXPECT_EQ(FilterWheelEnumFromWaveLengthValue(690), eFilterWheel690);
            continue;
        }
        EXPECT_EQ(value, 400u + 10u * p) << p;
        EXPECT_EQ(FilterWheelEnumFromWaveLengthValue(value), pos) << p;
    }
    struct Special
    {
        eFilterWheel pos;
        uint32_t value;
        eFilterWheel readBack;
    };
    const Special specials[] = {
        {eFilterWheelBIAS, 3, eFilterWheelBIAS},   {eFilterWheelOPEN, 1, eFilterWheelOPEN},
        {eFilterWheelBLANK, 0, eFilterWheelBLANK}, {eFilterWheelDARKCURRENT, 2, eFilterWheelBIAS},
        {eFilterWheelHOME, 1, eFilterWheelOPEN},
    };
    for (const Special& s : specials)
    {
        EXPECT_EQ(WavelengthValueFromFilterWheelEnum(s.pos), s.value) << s.pos;
        EXPECT_EQ(FilterWheelEnumFromWaveLengthValue(s.value), s.readBack) << s.pos;
    }
    EXPECT_EQ(WavelengthValueFromFilterWheelEnum(static_cast<eFilterWheel>(40)), 800u);
}

TEST(InstrumentHelpers, UnknownWavelengthValuesAreRefused)
{
    for (uint32_t value : {4u, 5u, 399u, 405u, 699u, 710u, 390u, 0xFFFFFFFFu})
    {
        try
        {
            FilterWheelEnumFromWaveLengthValue(value);
            ADD_FAILURE() << value;
        }
        catch (STATUS_T s)
        {
            EXPECT_EQ(s, STATUS_BAD_INCOMING_DATA) << value;
        }
    }
}

TEST(InstrumentHelpers, RoundingAndText)
{
    EXPECT_EQ(Round(-2.5), -3);
    EXPECT_EQ(Round(2.49), 2);
    EXPECT_EQ(Round(2.5), 3);
    EXPECT_EQ(Round(-0.4), 0);
    EXPECT_FALSE(IsBigEndian());
    EXPECT_EQ(DoubleVectorToStringList({0.1, 2.0, 3.14159265, 1234567.0, -0.5}),
              (QStringList{"0.1", "2", "3.14159", "1.23457e+06", "-0.5"}));
}

TEST(InstrumentHelpers, DiskAndMemoryFigures)
{
    uint64_t disk = 0;
    const uint64_t freeDisk = GetFreeDiskSpace(&disk);
    EXPECT_GT(disk, 0u);
    EXPECT_LE(freeDisk, disk);
    uint64_t ram = 0;
    const uint64_t freeRam = GetFreeMemory(&ram);
    EXPECT_GT(ram, 0u);
    // The kernel's own figure. The board's 32-bit build emulated on a larger
    // host gets the host's figures cut to 32 bits (a kernel would scale them),
    // and there free and total compare any way.
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    ASSERT_TRUE(meminfo.open(QIODevice::ReadOnly));
    const QList<QByteArray> total = meminfo.readLine().simplified().split(' ');
    ASSERT_GE(total.size(), 2);
    if (total[1].toULongLong() * 1024 == ram)
        EXPECT_LE(freeRam, ram);
    struct sysinfo info;
    GetSystemInfo(&info);
    EXPECT_GE(info.uptime, 0);
}

TEST(InstrumentHelpers, DelayKeepsTheThreadsEventsRunning)
{
    bool fired = false;
    QTimer::singleShot(0, [&] { fired = true; });
    Delay(30);
    EXPECT_TRUE(fired);
}
