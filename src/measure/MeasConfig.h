#pragma once

// The configuration of one measurement: how it was started, the mode asked
// for and the one its results have, and where the slider stood.

#include "base/Instrument.h"

#include <QString>

class MeasConfig
{
public:
    MeasConfig();
    MeasConfig(const MeasConfig& other) = default;
    MeasConfig& operator=(const MeasConfig& other) = default;

    // Stores the trigger and its keyword; a value the trigger table does not
    // hold throws STATUS_BOOM_BAD_INDEX and changes nothing.
    void SetTrigger(eTrigger trigger);
    // The configuration a measurement starting now has.
    static MeasConfig GetCurrentConfig();

    // By trigger name only.
    bool operator==(const MeasConfig& other) const { return m_TriggerName == other.m_TriggerName; }
    bool operator!=(const MeasConfig& other) const { return !(*this == other); }

    eTrigger m_Trigger;
    QString m_TriggerName;
    eMeasurementMode m_eMeasModeDesired;
    eMeasurementMode m_eMeasModeActual;
    eSliderPosition m_eSliderPosition;
};
