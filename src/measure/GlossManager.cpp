/*
 * Measures gloss as the sensor voltage with one lamp lit minus the voltage in the dark, and scales
 * it by the white calibration's reading. ReadingScope brackets each reading, so the lamps go dark
 * and the preview returns on every way out. The preview switches and the white calibration are
 * reached through function pointers installed from outside, held in atomics and tested for null
 * before use. A calibrated reading checks the white calibration first, then measures, then scales.
 */
#include "GlossManager.h"

#include "base/OperatorTask.h"
#include "base/ParamManager.h"
#include "base/Singleton.h"
#include "base/StatusCodes.h"
#include "base/SystemClock.h"
#include "factory/FactoryDataManager.h"
#include "instrument/ADCManager.h"
#include "instrument/IlluminatorManager.h"

#include <atomic>
#include <cmath>

namespace
{
LazySingleton<GlossManager> s_Instance;

std::atomic<GlossManager::PreviewSwitch> s_Pause{nullptr};
std::atomic<GlossManager::PreviewSwitch> s_Resume{nullptr};
std::atomic<GlossManager::CalWhiteValid> s_CalWhiteValid{nullptr};
std::atomic<GlossManager::CalWhiteGlossCounts> s_CalWhiteCounts{nullptr};

bool OperationRunning()
{
    // No operator task yet counts as no operation running.
    const OperatorTask* runner = OperatorTask::Existing();
    return runner != nullptr && runner->GetOperationInProgress();
}

void AllDark()
{
    IlluminatorManager::Instance()->SetIlluminatorsForMeasurement(false, eFilterWheelOPEN);
}

double GlossVolts(uint32_t samples)
{
    double volts = 0.0;
    ADCManager::Instance()->GetVoltage(eGlossSensor, samples, &volts);
    return volts;
}

// Whatever ends the reading: the lamps dark unless the reading itself put
// them dark, and the preview back when this reading paused it.
class ReadingScope
{
public:
    // Decided once, at the start: an operation that begins or ends during the reading does not
    // change whether the preview is resumed.
    ReadingScope() : m_Paused(!OperationRunning())
    {
        if (m_Paused)
            if (GlossManager::PreviewSwitch pause = s_Pause.load())
                pause();
    }
    ~ReadingScope()
    {
        if (!m_LampsOff)
        {
            try
            {
                // A destructor may not let an exception out: that would end the program, even more
                // so while another one is unwinding.
                AllDark();
            }
            catch (STATUS_T)
            {
                // The illuminator manager has logged it; the reading's own status goes on.
            }
        }
        // The preview comes back only after the lamps have been dealt with, so it does not start
        // under the reading's light.
        if (m_Paused)
            if (GlossManager::PreviewSwitch resume = s_Resume.load())
                resume();
    }
    ReadingScope(const ReadingScope&) = delete;
    ReadingScope& operator=(const ReadingScope&) = delete;

    // On the normal path a failure to go dark reaches the caller. The flag is set only after
    // success, so the destructor then tries once more.
    void LampsOff()
    {
        AllDark();
        m_LampsOff = true;
    }

private:
    bool m_Paused;
    bool m_LampsOff = false;
};
} // namespace

GlossManager* GlossManager::Instance()
{
    return s_Instance.Get([] { return new GlossManager(); });
}

void GlossManager::SetPreviewControl(PreviewSwitch pause, PreviewSwitch resume)
{
    s_Pause.store(pause);
    s_Resume.store(resume);
}

void GlossManager::SetCalWhiteSource(CalWhiteValid valid, CalWhiteGlossCounts counts)
{
    s_CalWhiteValid.store(valid);
    s_CalWhiteCounts.store(counts);
}

// The result is a difference in volts: 1.25 lit and 0.05 dark give 1.20, which removes the
// sensor's offset and stray light.
double GlossManager::MeasureGlossMeasCount()
{
    ParamManager* params = ParamManager::Instance();
    const auto samples = static_cast<uint32_t>(params->GetInt(QStringLiteral("GLOSSNUMBEROFSAMPLES")));
    const double white = params->GetInt(QStringLiteral("GLOSSMEASILLUMINTENSITYWHITE"));
    const double blue = params->GetInt(QStringLiteral("GLOSSMEASILLUMINTENSITYBLUE"));
    const int64_t stabilizationMs = params->GetInt(QStringLiteral("GLOSSLAMPSTABILIZATIONTIME"));

    // Opened after the parameters are read, so a failure there has touched neither lamps nor
    // preview.
    ReadingScope scope;
    IlluminatorManager* lamps = IlluminatorManager::Instance();
    AllDark();
    SystemClock::SleepInstrumentUs(1000);
    const double lampOff = GlossVolts(samples);

    // All levels are set before any lamp is enabled, so lamp 2 comes on at its reading intensity
    // and the others stay at zero.
    lamps->SetIntensity(eIlluminator1, eIllum_Channel_White, 0);
    lamps->SetIntensity(eIlluminator2, eIllum_Channel_White, white);
    lamps->SetIntensity(eIlluminator3, eIllum_Channel_White, 0);
    lamps->SetIntensity(eIlluminator1, eIllum_Channel_Blue, 0);
    lamps->SetIntensity(eIlluminator2, eIllum_Channel_Blue, blue);
    lamps->SetIntensity(eIlluminator3, eIllum_Channel_Blue, 0);
    lamps->SetEnabled(eIlluminator1, false);
    lamps->SetEnabled(eIlluminator2, true);
    lamps->SetEnabled(eIlluminator3, false);
    if (stabilizationMs != 0)
    {
        // A lamp already on long enough is not waited for.
        const int64_t waitMs = stabilizationMs - lamps->GetLampOnTime(eIlluminator2);
        // With 500 ms wanted and the lamp on for 120 ms, 380 ms remain; the sleep takes
        // microseconds.
        if (waitMs > 0)
            SystemClock::SleepInstrumentUs(waitMs * 1000);
    }
    const double lampOn = GlossVolts(samples);
    scope.LampsOff();
    return lampOn - lampOff;
}

double GlossManager::WhiteCounts()
{
    const CalWhiteGlossCounts counts = s_CalWhiteCounts.load();
    const double white = counts != nullptr ? counts() : 0.0;
    // This value becomes a divisor, so zero, infinity and NaN are refused; a source not installed
    // reads as zero and ends here too.
    if (white == 0.0 || !std::isfinite(white))
        throw STATUS_CAL_NEEDS_WHITE;
    return white;
}

double GlossManager::CalculateCalibratedGlossFromCounts(double counts)
{
    // Counts of 0.6 against a white of 1.2 and a plaque gloss of 90 give 45.
    return counts / WhiteCounts() * FactoryDataManager::Instance()->GetCalPlaqueGloss();
}

double GlossManager::MeasureGlossCalibrated()
{
    const CalWhiteValid valid = s_CalWhiteValid.load();
    if (valid == nullptr || !valid())
        throw STATUS_CAL_NEEDS_WHITE;
    // A white reading of 0 is refused before the lamps are switched.
    WhiteCounts();
    // The white value is fetched again for the division, so one lost during the reading still
    // throws.
    return CalculateCalibratedGlossFromCounts(MeasureGlossMeasCount());
}
