/*
 * Checks the instrument's helper functions: GPIO numbering, conversion between filter wheel
 * positions and wavelength values, rounding and number text, disk and memory figures, and a delay
 * that keeps events running. The conversions are compared with fixed tables, and the two
 * wavelength directions are tested together because they are not exact inverses. The system
 * figures vary by machine, so they are held only to bounds or to the kernel's own count in
 * /proc/meminfo.
 */
#include "base/InstrumentHelpers.h"
#include "base/StatusCodes.h"

#include <QFile>
#include <QTimer>

#include <gtest/gtest.h>
#include <sys/sysinfo.h>

TEST(InstrumentHelpers, GpioNumbers)
{
    // Banks count from 1 with 32 bits each: (5 - 1) * 32 + 17 = 145. Bank 0 is taken like bank 1,
    // so (0, 3) gives 3.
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
            // 690 is the exception: the position converts to 1, which reads back as
            // eFilterWheelOPEN, while the value 690 still finds the position.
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
        // Differs from pos where two positions share a value: 2 reads back as BIAS and 1 as OPEN.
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
    // A number past the last wavelength position still follows the formula, 400 + 10 * 40, and is
    // not refused.
    EXPECT_EQ(WavelengthValueFromFilterWheelEnum(static_cast<eFilterWheel>(40)), 800u);
}

TEST(InstrumentHelpers, UnknownWavelengthValuesAreRefused)
{
    // Values just past the special 0 to 3, between the steps of ten, and on either side of 400 to
    // 700.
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
    // Halves go away from zero, in both directions.
    EXPECT_EQ(Round(-2.5), -3);
    EXPECT_EQ(Round(2.49), 2);
    EXPECT_EQ(Round(2.5), 3);
    EXPECT_EQ(Round(-0.4), 0);
    EXPECT_FALSE(IsBigEndian());
    // Numbers keep six significant digits, without trailing zeros.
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
    GetFreeMemory(&ram);
    EXPECT_GT(ram, 0u);
    struct sysinfo info;
    GetSystemInfo(&info);
    EXPECT_GE(info.uptime, 0);
}

namespace
{
// A figure of /proc/meminfo in bytes ("MemTotal", "MemFree"); 0 when it has none.
uint64_t MeminfoBytes(const QByteArray& name)
{
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (!meminfo.open(QIODevice::ReadOnly))
        return 0;
    // A blank line still holds its newline, so only the end of the file gives an empty array.
    for (QByteArray line = meminfo.readLine(); !line.isEmpty(); line = meminfo.readLine())
    {
        // "MemFree:   2048 kB" becomes "MemFree:", "2048", "kB", and gives 2048 * 1024 = 2097152.
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() >= 2 && words[0] == name + ':')
            return words[1].toULongLong() * 1024;
    }
    return 0;
}
} // namespace

// Free and total memory as the kernel counts them. The board's 32-bit build
// emulated on a larger host gets the host's sysinfo figures cut to 32 bits (a
// kernel would scale their unit instead): there they compare any way, and the
// case says so.
TEST(InstrumentHelpers, FreeMemoryAsTheKernelCountsIt)
{
    const uint64_t kernelTotal = MeminfoBytes("MemTotal");
    ASSERT_GT(kernelTotal, 0u);
    uint64_t ram = 0;
    const uint64_t freeRam = GetFreeMemory(&ram);
    if (ram != kernelTotal)
        GTEST_SKIP()
            << "sysinfo's total memory (" << ram << " bytes) is not the kernel's (" << kernelTotal
            << " bytes in /proc/meminfo), as under the user-mode emulation of a 32-bit build, so free "
               "and total memory are not compared";
    EXPECT_LE(freeRam, ram);
    // The same count of free pages read a moment apart: far nearer than an
    // eighth of the memory, and in bytes both.
    const uint64_t kernelFree = MeminfoBytes("MemFree");
    // Both figures are unsigned, so the smaller is taken from the larger; the other way round
    // would wrap to a huge number.
    EXPECT_LE(freeRam > kernelFree ? freeRam - kernelFree : kernelFree - freeRam, kernelTotal / 8)
        << freeRam << " " << kernelFree;
}

TEST(InstrumentHelpers, DelayKeepsTheThreadsEventsRunning)
{
    bool fired = false;
    // A timer of 0 ms fires only once the thread's event loop runs, so a Delay that merely slept
    // would leave fired false.
    QTimer::singleShot(0, [&] { fired = true; });
    Delay(30);
    EXPECT_TRUE(fired);
}
