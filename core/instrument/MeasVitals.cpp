/*
 * Stamps the UTC time first, then reads the temperature; a negative reading throws, so no
 * half-filled vitals are returned.
 */
#include "MeasVitals.h"

#include "Temperature.h"
#include "core/StatusCodes.h"
#include "core/SystemClock.h"

MeasVitals MeasVitals::GetCurrentVitals()
{
    MeasVitals vitals;
    vitals.m_DateTime = SystemClock::NowUtc();
    if (Temperature::Instance()->GetTemperature(eUnitTemp, 1, &vitals.m_InstrumentTemperature) < 0)
        throw STATUS_FAILED_TEMPERATURE_MEAS;
    return vitals;
}
