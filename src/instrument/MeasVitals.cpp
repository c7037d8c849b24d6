#include "MeasVitals.h"

#include "HeaterManager.h"
#include "Temperature.h"
#include "base/Debug.h"
#include "base/ParamManager.h"
#include "base/SystemClock.h"

#include <cmath>

namespace
{
int32_t Param(const char* name)
{
    return ParamManager::Instance()->GetInt(QLatin1String(name));
}
} // namespace

MeasVitals MeasVitals::GetCurrentVitals()
{
    MeasVitals vitals;
    vitals.m_DateTime = SystemClock::NowUtc();
    if (Temperature::Instance()->GetTemperature(eUnitTemp, 1, &vitals.m_InstrumentTemperature) < 0)
        throw STATUS_FAILED_TEMPERATURE_MEAS;
    return vitals;
}

STATUS_T MeasVitals::HaveCalVitalsExpired(const MeasVitals& cal, const MeasVitals& now)
{
    // Unsigned, so a calibration stamped in the future (the clock was set
    // back) counts as expired too.
    const qint64 elapsed = cal.m_DateTime.secsTo(now.m_DateTime);
    const uint64_t lifetime = static_cast<uint64_t>(Param("CALWHITETIMEOUT")) * 3600u;
    if (static_cast<uint64_t>(elapsed) > lifetime && Param("DISABLECALWHITETIMEOUT") == 0)
    {
        DebugLog("Cal Expired", nullptr, false, DEBUG_INT);
        return STATUS_CAL_EXPIRED;
    }
    // Whole degrees: with a tolerance of 30, 30.9 passes and 31.0 fails. A
    // reading that is not a number never passes.
    const double change = std::trunc(std::fabs(now.m_InstrumentTemperature - cal.m_InstrumentTemperature));
    if (!(change <= Param("CALINSTTEMPTOL")) && Param("DISABLECALWHITETEMPTOL") == 0)
    {
        DebugLog("Cal Temp out of range", nullptr, false, DEBUG_INT);
        return STATUS_TEMP_OUT_OF_RANGE;
    }
    if (HeaterManager::Instance()->InTolerance())
        return STATUS_OK;
    if (Param("DISABLEHEATERTOL") == 0)
    {
        DebugLog("Cal heater control failure", nullptr, false, DEBUG_INT);
        return STATUS_HEATER_CONTROL_FAILURE;
    }
    return STATUS_OK;
}
