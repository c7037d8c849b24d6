/*
 * Fills in a measurement's configuration and keeps the trigger's keyword in step with its value
 * through a table lookup.
 */
#include "MeasConfig.h"

#include "base/StringTables.h"

namespace
{
QString TriggerName(eTrigger trigger)
{
    // Searched with the trigger count, so "BUTTON" is never found.
    return GetStringFromList(trigger, TriggerStrings, NUM_TRIGGERS);
}
} // namespace

MeasConfig::MeasConfig()
    : m_Trigger(eTriggerCommand), m_eMeasModeDesired(eMeasurementModeAuto),
      m_eMeasModeActual(eMeasurementModeAuto), m_eSliderPosition(eSliderPositionOther)
{
}

void MeasConfig::SetTrigger(eTrigger trigger)
{
    // Looked up before either member is written, so a throw leaves both as they were.
    m_TriggerName = TriggerName(trigger);
    m_Trigger = trigger;
}

MeasConfig MeasConfig::GetCurrentConfig()
{
    MeasConfig config;
    config.m_TriggerName = TriggerName(config.m_Trigger);
    return config;
}
