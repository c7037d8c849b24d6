#pragma once

// The vitals of a measurement or calibration: when, and at what instrument
// temperature. The hardware monitor takes them every working tick and hands
// them up to the calibration data.

#include "base/StatusCodes.h"

#include <QDateTime>

struct MeasVitals
{
    QDateTime m_DateTime; // UTC
    double m_InstrumentTemperature = 0.0;

    // The current UTC time and one reading of the instrument temperature; a
    // converter failure throws its status.
    static MeasVitals GetCurrentVitals();

    // STATUS_OK while a calibration taken at `cal` still holds at `now`, else
    // why not: STATUS_CAL_EXPIRED (older than "CALWHITETIMEOUT" hours, or
    // stamped after `now`), STATUS_TEMP_OUT_OF_RANGE (more whole degrees
    // apart than "CALINSTTEMPTOL"), STATUS_HEATER_CONTROL_FAILURE (heaters
    // out of tolerance). Each verdict has its "DISABLE..." parameter; the
    // limits are read on every call.
    static STATUS_T HaveCalVitalsExpired(const MeasVitals& cal, const MeasVitals& now);
};
