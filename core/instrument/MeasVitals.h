#pragma once

// The vitals of a measurement or calibration: when, and at what instrument
// temperature. The hardware monitor takes them every working tick and hands
// them up to the calibration data.

#include <QDateTime>

struct MeasVitals
{
    QDateTime m_DateTime; // UTC
    double m_InstrumentTemperature = 0.0;

    // The current UTC time and one reading of the instrument temperature; a
    // converter failure throws its status.
    static MeasVitals GetCurrentVitals();
};
