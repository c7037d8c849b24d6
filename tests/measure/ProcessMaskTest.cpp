// The process mask's bits and defaults, the trigger in its low bits, the
// measurement configuration and the wheel order of a measurement.
#include "measure/ProcessMask.h"
#include "base/ParamManager.h"
#include "measure/MeasConfig.h"
#include "support/StatusOf.h"

#include <gtest/gtest.h>

#include <set>

// For these five parameters the value ParamManager holds, the header constant and the OR of the
// named bits must agree, so a changed default has to be changed in all of them together.
TEST(ProcessMaskTest, TheDefaultMasksAreTheParametersDefaultsAndHoldTheirBits)
{
    ParamManager* params = ParamManager::Instance();
    const struct
    {
        const char* name;
        uint32_t mask;
        uint32_t bits; // as the bit table names them
    } defaults[] = {
        {ProcessMask::PARAM_MEAS, ProcessMask::DEFAULT_MEAS, 0x003FFF00},
        {ProcessMask::PARAM_CAL_WHITE, ProcessMask::DEFAULT_CAL_WHITE,
         ProcessMask::CAL_FOVSS_FIRST | ProcessMask::CAL_WHITE | 0x1F00 | ProcessMask::STEP_GRAY},
        {ProcessMask::PARAM_CAL_BLACK, ProcessMask::DEFAULT_CAL_BLACK,
         ProcessMask::CAL_BLACK | 0x3F00 | ProcessMask::STEP_GRAY | ProcessMask::STEP_FLAT_FIELD |
             ProcessMask::STEP_LAMP_DRIFT},
        {ProcessMask::PARAM_CAL_SIDE_SENSOR, ProcessMask::DEFAULT_CAL_SIDE_SENSOR,
         ProcessMask::CAL_BLACK_FROM_CACHE | ProcessMask::CAL_SIDE_SENSOR | 0x3F00},
        {ProcessMask::PARAM_CAL_PLAQUE, ProcessMask::DEFAULT_CAL_PLAQUE,
         ProcessMask::CAL_PLAQUE | 0x1F00 | ProcessMask::STEP_HDR | ProcessMask::STEP_GRAY |
             ProcessMask::STEP_FLAT_FIELD | ProcessMask::STEP_SCALE_TO_WHITE |
             ProcessMask::STEP_SCALE_TO_REFL | ProcessMask::STEP_APERTURE_AVERAGE},
    };
    // The same masks as plain numbers, in the row order of defaults[]. They pin the bit positions,
    // which the named constants alone would not: 302030592 is 0x12009F00. A new row needs its
    // number here and a higher loop bound below.
    const uint32_t decimal[] = {4194048, 302030592, 17022720, 603995904, 1075699456};
    for (size_t i = 0; i < 5; ++i)
    {
        EXPECT_EQ(static_cast<uint32_t>(params->GetInt(defaults[i].name)), defaults[i].mask)
            << defaults[i].name;
        EXPECT_EQ(defaults[i].mask, defaults[i].bits) << defaults[i].name;
        EXPECT_EQ(defaults[i].mask, decimal[i]) << defaults[i].name;
    }
    // The fourteen step bits are the measurement's mask; bit 31 never comes from a parameter.
    uint32_t steps = 0;
    // Walks one bit at a time from STEP_BIAS to STEP_WAVELENGTH, so a gap or a stray bit in STEPS
    // makes the comparison fail.
    for (uint32_t bit = ProcessMask::STEP_BIAS; bit <= ProcessMask::STEP_WAVELENGTH; bit <<= 1)
        steps |= bit;
    EXPECT_EQ(steps, ProcessMask::STEPS);
    // The low byte carries trigger and mode bits. Even with all of them set, a measurement mask
    // must not count as a calibration.
    EXPECT_FALSE(ProcessMask::IsCalibration(ProcessMask::DEFAULT_MEAS | 0x00FF));
    EXPECT_TRUE(ProcessMask::IsCalibration(ProcessMask::MASTER_CAL_WHITE));
    EXPECT_TRUE(ProcessMask::IsCalibration(ProcessMask::CAL_BLACK));
}

// The old trigger has to be cleared before the new one goes in: 0x003FFF07 with eTriggerCommand
// loses its 7 and becomes 0x003FFF00, while the bits above the trigger stay as they were.
TEST(ProcessMaskTest, TheTriggerLivesInTheLowThreeBits)
{
    const struct
    {
        uint32_t mask;
        eTrigger trigger;
        uint32_t updated;
    } cases[] = {
        {0x003FFF07, eTriggerCommand, 0x003FFF00},
        {0x003FFF05, eTriggerButton, 0x003FFF00},
        {0xFFFFFFFF, eTriggerCommand, 0xFFFFFFF8},
        {0x00000008, static_cast<eTrigger>(13), 0x0000000D}, // only bits 0 to 2 of the trigger
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(UpdateMaskForTrigger(c.mask, c.trigger), c.updated) << std::hex << c.mask;
        // Reads from the expected mask instead of the result above, so the getter is checked
        // independently of the update.
        EXPECT_EQ(GetTriggerFromMask(c.updated), c.updated & 7u);
    }
}

// The lowest set bit among 0x10, 0x20 and 0x40 decides: 0x60 holds both 0x20 and 0x40 and gives
// Smart, and 0x70 gives Simple. With none of the three set the mode is Auto, as 0x88 shows,
// because bits 3 and 7 select nothing.
TEST(ProcessMaskTest, ModeBitsGiveTheModeInTheirOrder)
{
    const struct
    {
        uint32_t bits;
        eMeasurementMode mode;
    } cases[] = {
        {0x00, eMeasurementModeAuto},   {0x10, eMeasurementModeSimple}, {0x20, eMeasurementModeSmart},
        {0x40, eMeasurementModeDCE},    {0x50, eMeasurementModeSimple}, {0x60, eMeasurementModeSmart},
        {0x70, eMeasurementModeSimple}, {0x88, eMeasurementModeAuto},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MeasurementModeFromMask(ProcessMask::DEFAULT_MEAS | c.bits), c.mode) << std::hex << c.bits;
}

// A start by button is also recorded as "COMMAND", so the name cannot be used to tell the two
// triggers apart.
TEST(ProcessMaskTest, EveryStartIsNamedCommand)
{
    MeasConfig config;
    EXPECT_EQ(config.m_TriggerName, "");
    EXPECT_EQ(config.m_eMeasModeDesired, eMeasurementModeAuto);
    EXPECT_EQ(config.m_eSliderPosition, eSliderPositionOther);
    config.SetTrigger(eTriggerButton);
    EXPECT_EQ(config.m_TriggerName, "COMMAND");
    // SetTrigger was called on the local config, yet the shared current config is expected to
    // carry the name as well.
    EXPECT_EQ(MeasConfig::GetCurrentConfig().m_TriggerName, "COMMAND");
    // An unknown trigger value is refused with a status, and the next check shows that the earlier
    // name survives the refused call.
    EXPECT_EQ(StatusOf([&] { config.SetTrigger(static_cast<eTrigger>(1)); }), STATUS_BOOM_BAD_INDEX);
    EXPECT_EQ(config.m_TriggerName, "COMMAND");

    // Compared by trigger name alone.
    MeasConfig other = MeasConfig::GetCurrentConfig();
    other.m_eMeasModeActual = eMeasurementModeDCE;
    other.m_eSliderPosition = eSliderPositionCal;
    EXPECT_TRUE(other == config);
    // A fresh config still has the empty trigger name, which is enough to make it unequal.
    EXPECT_TRUE(MeasConfig() != config);
}

TEST(ProcessMaskTest, TheWheelOrderIsBiasThenEvenThenOddFilters)
{
    // Collects the distinct positions, so that a position visited twice shows up as a smaller
    // count.
    std::set<int> seen;
    EXPECT_EQ(measWheelOrder[0], eFilterWheelBIAS);
    for (int i = 1; i <= 16; ++i)
        EXPECT_EQ(measWheelOrder[i], 2 * (i - 1)) << i; // 400, 420, ... 700 nm
    for (int i = 17; i < NUM_MEAS_WHEEL_POSITIONS; ++i)
        EXPECT_EQ(measWheelOrder[i], 2 * (i - 17) + 1) << i; // 410, 430, ... 670 nm
    for (eFilterWheel position : measWheelOrder)
        seen.insert(position);
    // One bias position, 16 even filters (0 to 30) and 14 odd ones (1 to 27) make 31. The odd run
    // stops at 670 nm, which leaves 690 nm out.
    EXPECT_EQ(seen.size(), 31u);
    EXPECT_EQ(seen.count(eFilterWheel690), 0u);
}
