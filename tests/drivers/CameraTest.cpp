// The image sensor driver against the simulated sensor: the chip search, the
// set-up sequences and their waits as the bus saw them, the exposure rows,
// bin/skip, standby and the trigger.

#include "CameraFixture.h"

#include "base/StatusCodes.h"
#include "sim/board/SimTriggerModule.h"

namespace
{
// One expected register write and the least pause after it. The tables below list them in bus
// order, and the order is checked as strictly as the values.
struct Step
{
    uint8_t reg;
    uint16_t value;
    int waitMs; // the time to the next write
};

// Registers 0x03 and 0x04 take the size less one: 1952 rows are written as 1951 and 2608 columns
// as 2607. The wait of the last entry is not checked, as no write follows it.
const std::vector<Step> MT9P006_STEPS = {
    {0x01, 50, 10},     {0x02, 10, 10},     {0x03, 1951, 10},   {0x04, 2607, 10},   {0x20, 0, 10},
    {0x4B, 0, 10},      {0x62, 1, 10},      {0x2C, 16, 10},     {0x64, 32, 10},     {0x2D, 16, 10},
    {0x63, 32, 10},     {0x2B, 16, 10},     {0x60, 32, 10},     {0x2E, 16, 10},     {0x61, 32, 10},
    {0x1E, 0x4317, 10}, {0x10, 0x0051, 10}, {0x11, 0x2101, 10}, {0x12, 0x0002, 10}, {0x07, 0x1F8E, 10},
    {0x0A, 0x8000, 20}, {0x10, 0x0053, 20}, {0x0B, 0x0005, 20}, {0x0B, 0x0000, 10},
};
// The twelve writes from 0x20 to 0x1E are the same as in the table above; the window before them
// and the closing sequence belong to this chip.
const std::vector<Step> MT9M032_STEPS = {
    {0x01, 58, 10},     {0x02, 26, 10},     {0x03, 1079, 10},   {0x04, 1439, 10},   {0x20, 0, 10},
    {0x4B, 0, 10},      {0x62, 1, 10},      {0x2C, 16, 10},     {0x64, 32, 10},     {0x2D, 16, 10},
    {0x63, 32, 10},     {0x2B, 16, 10},     {0x60, 32, 10},     {0x2E, 16, 10},     {0x61, 32, 10},
    {0x1E, 0x4317, 10}, {0x9F, 0x0070, 10}, {0x9E, 0x101E, 10}, {0x11, 0xAF03, 10}, {0x0A, 0x8000, 20},
    {0x10, 0x0053, 20}, {0x9F, 0x3070, 20}, {0x0B, 0x0005, 20}, {0x0B, 0x0004, 10},
};
} // namespace

class CameraTest : public CameraFixture
{
protected:
    // Left without Init, since several tests measure what Init itself writes or how it fails.
    Camera camera;
};

TEST_F(CameraTest, InitFindsTheChipAndWritesItsSetUpWithItsWaits)
{
    struct Variant
    {
        const char* name;
        int address;
        uint16_t id;
        const std::vector<Step>* steps;
    };
    for (const Variant& v :
         {Variant{"A", 0x5D, 0x1801, &MT9P006_STEPS}, Variant{"B", 0x5C, 0x1402, &MT9M032_STEPS}})
    {
        SCOPED_TRACE(v.name);
        // SetUp has already started a board; each variant gets a new one in its place, and
        // TearDown stops the last.
        SimBoard::Stop();
        ASSERT_TRUE(SimBoard::Start());
        // The host's clock at the instrument's pace, so that the gaps are the driver's own.
        World().SetTimeScale(1.0);
        {
            // The model belongs to the running simulation, so it is changed under the world's
            // mutex. The inner scope gives the lock back before Init runs.
            std::lock_guard<std::recursive_mutex> lock(World().Mutex());
            ASSERT_TRUE(Model().Apply(QJsonObject{{"variant", v.name}}).isEmpty());
        }
        Camera sensor;
        const int64_t start = World().SimTimeUs();
        EXPECT_GE(sensor.Init(), 0);
        EXPECT_TRUE(sensor.IsInitialized());
        uint8_t address = 0;
        sensor.GetI2CAddress(&address);
        EXPECT_EQ(address, v.address);
        uint16_t maxWidth = 0;
        EXPECT_EQ(sensor.GetMaxWidth(&maxWidth), 0);
        EXPECT_EQ(maxWidth, v.id == 0x1801 ? 2608 : 1472);

        const std::vector<RegisterWrite> writes = Writes(v.address);
        // Must stop the test on a mismatch, because the loop below uses one index for both lists.
        ASSERT_EQ(writes.size(), v.steps->size());
        // The oscillator's second before the first write.
        EXPECT_GE(writes.front().simUs - start, 1000000);
        for (size_t i = 0; i < writes.size(); ++i)
        {
            SCOPED_TRACE(i);
            EXPECT_EQ(writes[i].reg, (*v.steps)[i].reg);
            EXPECT_EQ(writes[i].value, (*v.steps)[i].value);
            if (i + 1 < writes.size())
            {
                const int64_t gap = writes[i + 1].simUs - writes[i].simUs;
                // Allows 200 us for jitter: a 10 ms wait passes from 9800 us up to, but not
                // including, 110000 us.
                EXPECT_GE(gap, (*v.steps)[i].waitMs * 1000 - 200);
                // Generous above: a loaded host oversleeps; a wait in the wrong unit is far beyond.
                EXPECT_LT(gap, (*v.steps)[i].waitMs * 1000 + 100000);
            }
        }
        std::lock_guard<std::recursive_mutex> lock(World().Mutex());
        EXPECT_TRUE(Model().Sensor().State().configured);
    }
}

TEST_F(CameraTest, NoKnownChipAnswersAddressNotAvailable)
{
    struct Case
    {
        const char* name;
        QJsonObject knobs;
        bool absent;
    };
    for (const Case& c :
         {Case{"wrong id", QJsonObject{{"wrong_id", 0x1234}}, false}, Case{"no chip", QJsonObject{}, true}})
    {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::recursive_mutex> lock(World().Mutex());
            ASSERT_TRUE(Model().Apply(c.knobs).isEmpty());
        }
        if (c.absent)
            World().SetFault(QStringLiteral("camera-sensor"), Absent());
        Camera sensor;
        EXPECT_EQ(sensor.Init(), -EADDRNOTAVAIL);
        EXPECT_FALSE(sensor.IsInitialized());
        // Init must identify the chip before it writes anything. Writes leaves out transfers that
        // ended in an errno, so this speaks of accepted writes only.
        EXPECT_TRUE(Writes(0x5D).empty());
        World().ClearFaults();
    }
}

TEST_F(CameraTest, AFailedSetUpWriteStopsTheSequenceAndInitAgainCompletesIt)
{
    {
        std::lock_guard<std::recursive_mutex> lock(World().Mutex());
        // Register 0x10 is written twice in the set-up, first 0x0051 and then 0x0053 after the
        // reset of 0x0A. Refusing the second breaks the sequence near its end.
        ASSERT_TRUE(
            Model().Apply(QJsonObject{{"nack", QJsonObject{{"register", 0x10}, {"write", 2}}}}).isEmpty());
    }
    EXPECT_EQ(camera.Init(), -ENXIO);
    EXPECT_FALSE(camera.IsInitialized());
    std::vector<RegisterWrite> writes = Writes(0x5D);
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back().reg, 0x0A); // the refused write of 0x10 was the last tried
    const size_t before = writes.size();

    // A second Init (a power cycle) runs on the lines it holds: the whole set-up again.
    EXPECT_GE(camera.Init(), 0);
    EXPECT_TRUE(camera.IsInitialized());
    // The first attempt got 21 writes through and the second adds all 24, 45 together: Init starts
    // over and does not resume where it failed.
    EXPECT_EQ(Writes(0x5D).size(), before + MT9P006_STEPS.size());
}

TEST_F(CameraTest, ExposureRowsAndTheirRoundTrip)
{
    ASSERT_GE(camera.Init(), 0);
    struct Case
    {
        double t;
        uint32_t rows;
    };
    // Rows are (t * 88e6 + 426) / 3508, cut down to a whole number and never below 1. For 0.00625
    // s that is 550426 / 3508 = 156.9, so 156; for 0 s it is 0.12, raised to 1.
    for (const Case& c : {Case{0.0, 1}, Case{1e-7, 1}, Case{0.00625, 156}, Case{0.02, 501}})
    {
        uint32_t rows = 0;
        camera.Integrationtime2Rows(c.t, &rows);
        EXPECT_EQ(rows, c.rows) << c.t;
    }
    double actual = 0.0;
    camera.Rows2Integrationtime(156, &actual);
    // 156 rows last about 6.214 ms, a little less than the 6.25 ms asked for, which is why the
    // driver reports the actual time.
    EXPECT_DOUBLE_EQ(actual, (156.0 * 3508 - 426) / 88e6);

    for (uint16_t width : {2606, 2608})
    {
        ASSERT_GE(camera.SetBorders(0, 0, width, 1952), 0);
        uint32_t wrong = 0;
        // Since the conversion to rows cuts off the fraction, a time a hair too short from
        // rounding would come back one row less. Hence the run through every count below 2^20.
        for (uint32_t rows = 1; rows < (1u << 20); ++rows)
        {
            double t = 0.0;
            uint32_t back = 0;
            camera.Rows2Integrationtime(rows, &t);
            camera.Integrationtime2Rows(t, &back);
            // The counter rises only on a mismatch; the first four are reported singly and the
            // rest just counted.
            if (back != rows && ++wrong < 5)
                ADD_FAILURE() << "width " << width << " rows " << rows << " came back as " << back;
        }
        EXPECT_EQ(wrong, 0u);
    }

    Camera unconfigured;
    // Without Init there is no row timing to convert with, so the call reports an error.
    EXPECT_EQ(unconfigured.Rows2Integrationtime(10, &actual), -ELIBBAD);
}

TEST_F(CameraTest, AcquireImageRewritesTheRowsOnlyOnChange)
{
    ASSERT_GE(camera.Init(), 0);
    const size_t setUp = Writes(0x5D).size();
    const uint64_t pulses = SimBoard::TriggerModule().Pulses();
    double actual = 0.0;
    ASSERT_GE(camera.AcquireImage(0.02, &actual), 0);
    EXPECT_DOUBLE_EQ(actual, (501.0 * 3508 - 426) / 88e6);
    std::vector<RegisterWrite> writes = Writes(0x5D);
    // The row count is split over two registers, 0x08 and 0x09; 501 fits in the second.
    ASSERT_EQ(writes.size(), setUp + 2);
    EXPECT_EQ(writes[setUp].reg, 0x08);
    EXPECT_EQ(writes[setUp + 1].reg, 0x09);
    EXPECT_EQ(writes[setUp + 1].value, 501);

    ASSERT_GE(camera.AcquireImage(0.02, &actual), 0);
    EXPECT_EQ(Writes(0x5D).size(), setUp + 2);
    // The next double after 0.02 still gives 501 rows, yet both registers are written again: the
    // driver compares the requested time, not the rows.
    ASSERT_GE(camera.AcquireImage(std::nextafter(0.02, 1.0), &actual), 0);
    EXPECT_EQ(Writes(0x5D).size(), setUp + 4);
    // Three exposures gave three pulses, although only two of them wrote registers.
    EXPECT_EQ(SimBoard::TriggerModule().Pulses(), pulses + 3);
    std::lock_guard<std::recursive_mutex> lock(World().Mutex());
    EXPECT_NEAR(Model().Sensor().State().exposureS, actual, 1e-12);
}

TEST_F(CameraTest, BinSkipAndStandbyKeepTheRestOfTheirRegisters)
{
    ASSERT_GE(camera.Init(), 0);
    const size_t setUp = Writes(0x5D).size();
    // A refused factor must throw before it touches the bus, which the unchanged write count
    // confirms.
    EXPECT_THROW(camera.SetBinSkip(1), STATUS_T);
    EXPECT_THROW(camera.SetBinSkip(5), STATUS_T);
    EXPECT_EQ(Writes(0x5D).size(), setUp);
    for (uint8_t factor : {0, 2, 3, 4})
    {
        camera.SetBinSkip(factor);
        // Starts at 9, which is no valid factor, so an output left unset would show.
        uint8_t back = 9;
        EXPECT_GE(camera.GetBinSkip(&back), 0);
        EXPECT_EQ(back, factor);
    }
    // Written past SetBinSkip, to give the register a setting that GetBinSkip cannot turn into a
    // factor.
    ASSERT_GE(camera.SetRegister(0x22, 0x0044), 0);
    uint8_t factor = 0;
    EXPECT_EQ(camera.GetBinSkip(&factor), -ELOOP);

    uint16_t before = 0;
    camera.GetRegister(0x07, &before);
    ASSERT_GE(camera.EnterStandby(), 0);
    uint16_t control = 0;
    camera.GetRegister(0x07, &control);
    // Only bit 1 may change: a control value of 0x1F8E, as the set-up writes it, becomes 0x1F8C in
    // standby and 0x1F8E again afterwards.
    EXPECT_EQ(control, before & ~0x0002);
    ASSERT_GE(camera.ExitStandby(), 0);
    camera.GetRegister(0x07, &control);
    EXPECT_EQ(control, before | 0x0002);

    uint16_t left = 0, top = 0, width = 0, height = 0;
    ASSERT_GE(camera.SetBorders(0, 0, 2608, 1952), 0);
    ASSERT_GE(camera.GetBorders(&left, &top, &width, &height), 0);
    // Sizes come back as given, not less one as the registers hold them.
    EXPECT_EQ(std::vector<uint16_t>({left, top, width, height}), std::vector<uint16_t>({0, 0, 2608, 1952}));
}
