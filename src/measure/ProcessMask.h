#pragma once

// The process mask: one 32-bit word that steers a measurement, recalculation
// or calibration. The starting command builds it, the sequence and the
// calibrations test it, the per-filter pipeline runs one step per set bit and
// every raw frame carries the steps applied to it.

#include "base/Instrument.h"

#include <cstdint>

namespace ProcessMask
{
constexpr uint32_t TRIGGER = 0x00000007;   // the eTrigger of the start
constexpr uint32_t REEXECUTE = 0x00000008; // the held frames again; no slider check
constexpr uint32_t MODE_SIMPLE = 0x00000010;
constexpr uint32_t MODE_SMART = 0x00000020;
constexpr uint32_t MODE_DCE = 0x00000040;
constexpr uint32_t FORCE = 0x00000080; // no slider check

// The pipeline, one step a bit, in the order the steps run.
constexpr uint32_t STEP_BIAS = 0x00000100;
constexpr uint32_t STEP_DARK_CURRENT = 0x00000200;
constexpr uint32_t STEP_LINEARITY = 0x00000400;
constexpr uint32_t STEP_AMBIENT = 0x00000800;
constexpr uint32_t STEP_SIDE_SENSOR = 0x00001000;
constexpr uint32_t STEP_FOVSS = 0x00002000;
constexpr uint32_t STEP_HDR = 0x00004000;
constexpr uint32_t STEP_GRAY = 0x00008000;
constexpr uint32_t STEP_FLAT_FIELD = 0x00010000;
constexpr uint32_t STEP_LAMP_DRIFT = 0x00020000;
constexpr uint32_t STEP_SCALE_TO_WHITE = 0x00040000;
constexpr uint32_t STEP_SCALE_TO_REFL = 0x00080000;
constexpr uint32_t STEP_APERTURE_AVERAGE = 0x00100000;
constexpr uint32_t STEP_WAVELENGTH = 0x00200000;
constexpr uint32_t STEPS = 0x003FFF00;

constexpr uint32_t CAL_BLACK = 0x01000000;
constexpr uint32_t CAL_WHITE = 0x02000000;
constexpr uint32_t CAL_SIDE_SENSOR = 0x04000000;
constexpr uint32_t CAL_FACTORY = 0x08000000; // results to the factory files; no slider check
constexpr uint32_t CAL_FOVSS_FIRST = 0x10000000;
constexpr uint32_t CAL_BLACK_FROM_CACHE = 0x20000000;
constexpr uint32_t CAL_PLAQUE = 0x40000000;
constexpr uint32_t CAL_MASTER = 0x80000000; // results to the master files; no slider check
// Any bit here makes a calibration mask: the measurement refuses it.
constexpr uint32_t CALIBRATION = 0xFF000000;

// The default masks, kept as parameters (factory level, 0 to 0x7FFFFFFF, so
// bit 31 never comes from a parameter).
constexpr const char* PARAM_MEAS = "PROCESSMASKMEAS";
constexpr const char* PARAM_CAL_WHITE = "PROCESSMASKCALWHITE";
constexpr const char* PARAM_CAL_BLACK = "PROCESSMASKCALBLACK";
constexpr const char* PARAM_CAL_SIDE_SENSOR = "PROCESSMASKCALSIDESENSOR";
constexpr const char* PARAM_CAL_PLAQUE = "PROCESSMASKCALPLAQUE";
constexpr uint32_t DEFAULT_MEAS = STEPS;
constexpr uint32_t DEFAULT_CAL_WHITE = CAL_FOVSS_FIRST | CAL_WHITE | 0x00009F00;
constexpr uint32_t DEFAULT_CAL_BLACK = CAL_BLACK | 0x0003BF00;
constexpr uint32_t DEFAULT_CAL_SIDE_SENSOR = CAL_BLACK_FROM_CACHE | CAL_SIDE_SENSOR | 0x00003F00;
constexpr uint32_t DEFAULT_CAL_PLAQUE = CAL_PLAQUE | 0x001DDF00;

// The masks the callers build beside the parameters.
constexpr uint32_t RECALCULATE = STEPS | REEXECUTE;
constexpr uint32_t INJECTED_RUN_DEFAULT = STEPS;
constexpr uint32_t FACTORY_CAL_WHITE = 0x1A009F00;
constexpr uint32_t FACTORY_CAL_BLACK = 0x0903BF00;
constexpr uint32_t FACTORY_CAL_SIDE_SENSOR = 0x0C003F00;
constexpr uint32_t MASTER_CAL_WHITE = 0x82000000;
constexpr uint32_t MASTER_CAL_BLACK = 0x81000000;
constexpr uint32_t MASTER_CAL_SIDE_SENSOR = 0x84000000;
constexpr uint32_t FACTORY_CAL_PLAQUE = 0x481DDF00;
constexpr uint32_t FACTORY_CRUD_RECALCULATE = 0x02009F08;

constexpr bool IsCalibration(uint32_t mask)
{
    return (mask & CALIBRATION) != 0;
}
} // namespace ProcessMask

// The trigger in bits 0 to 2, the rest of the mask kept.
constexpr uint32_t UpdateMaskForTrigger(uint32_t mask, eTrigger trigger)
{
    return (static_cast<uint32_t>(trigger) & ProcessMask::TRIGGER) | (mask & ~ProcessMask::TRIGGER);
}

constexpr uint32_t GetTriggerFromMask(uint32_t mask)
{
    return mask & ProcessMask::TRIGGER;
}

// The desired mode of a mask: simple wins over smart, smart over dominant colour.
constexpr eMeasurementMode MeasurementModeFromMask(uint32_t mask)
{
    return (mask & ProcessMask::MODE_SIMPLE) != 0  ? eMeasurementModeSimple
           : (mask & ProcessMask::MODE_SMART) != 0 ? eMeasurementModeSmart
           : (mask & ProcessMask::MODE_DCE) != 0   ? eMeasurementModeDCE
                                                   : eMeasurementModeAuto;
}

// The filter order of a measurement: the bias position, the even filters
// 400 to 700 nm, then the odd ones 410 to 670 nm; 690 nm is never measured.
constexpr int32_t NUM_MEAS_WHEEL_POSITIONS = 31;
extern const eFilterWheel measWheelOrder[NUM_MEAS_WHEEL_POSITIONS];
