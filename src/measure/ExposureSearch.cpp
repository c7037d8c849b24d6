/*
 * Finds an exposure for each filter by grabbing a frame, comparing its brightest Bayer colour with
 * the target and rescaling. CalibrateExposures walks the wheel through SearchAll, which takes the
 * bias averages at the bias position and hands them to SearchExposure at the filters. Results
 * gather in one FoundExposures and reach the factory store in a single save at the end, whether
 * the walk completes, is aborted or throws. The instrument is touched only through the functions
 * in the steps structure.
 */
#include "ExposureSearch.h"

#include "base/Debug.h"
#include "base/ParamManager.h"
#include "base/StatusCodes.h"
#include "factory/FactoryDataManager.h"

#include <cmath>
#include <limits>

ExposureLimits ExposureLimits::FromParams()
{
    ParamManager* params = ParamManager::Instance();
    ExposureLimits limits;
    // The parameters' ranges keep all four non-negative.
    limits.m_TargetCounts =
        static_cast<uint32_t>(params->GetInt(QStringLiteral("WHITECALIBRATIONOPTIMIZEDCOUNTS")));
    limits.m_Tolerance =
        static_cast<uint32_t>(params->GetInt(QStringLiteral("WHITECALIBRATIONOPTIMIZEDTOLERANCE")));
    limits.m_MaxExposureMs =
        static_cast<uint32_t>(params->GetInt(QStringLiteral("WHITECALIBRATIONMAXEXPOSURE")));
    limits.m_SaturationCounts =
        static_cast<uint32_t>(params->GetInt(QStringLiteral("WHITECALIBRATIONABSOLUTEMAXIMUMCOUNTS")));
    return limits;
}

ePixel BrightestColour(const PixelAverages& averages)
{
    uint32_t max = averages.m_AverageR;
    for (uint32_t value : {averages.m_AverageG1, averages.m_AverageG2, averages.m_AverageB})
        if (value > max)
            max = value;
    // The order of these tests settles ties. With R 2000, G1 2400, G2 2400 and B 2300 the maximum
    // is 2400 and green 2 is returned.
    if (averages.m_AverageB == max)
        return eBlue;
    if (averages.m_AverageG2 == max)
        return eGreen2;
    if (averages.m_AverageG1 == max)
        return eGreen1;
    return eRed;
}

namespace
{
// Whole milliseconds of an exposure, 0 for a negative or undefined one and
// saturated at the top rather than wrapped.
uint32_t WholeMs(double exposureSeconds)
{
    const double ms = exposureSeconds * 1000.0;
    // Written as a negated comparison so that NaN, which fails every ordering test, also gives 0.
    if (!(ms > 0.0))
        return 0;
    if (ms >= static_cast<double>(std::numeric_limits<uint32_t>::max()))
        return std::numeric_limits<uint32_t>::max();
    // The fraction is dropped: 0.9 ms becomes 0 and counts as out of range, while 200.9 ms becomes
    // 200 and passes a maximum of 200.
    return static_cast<uint32_t>(ms);
}
} // namespace

// With target 2500, bias 100 and a frame of 1300 counts at 10 ms, the next exposure is 2400 / 1200
// * 10 = 20 ms. A linear sensor then reads 2500, inside the window of 2400 to 2600 for a tolerance
// of 100.
double SearchExposure(const LitAverages& grab, const PixelAverages& bias, double* exposureSeconds,
                      const ExposureLimits& limits)
{
    // Unsigned subtraction would wrap for a tolerance above the target, so the lower edge stops at
    // 0; the upper edge is summed in 64 bits for the same reason.
    const uint32_t low =
        limits.m_TargetCounts > limits.m_Tolerance ? limits.m_TargetCounts - limits.m_Tolerance : 0;
    const uint64_t high = static_cast<uint64_t>(limits.m_TargetCounts) + limits.m_Tolerance;
    for (int32_t frame = 0; frame < MAX_EXPOSURE_SEARCH_FRAMES; ++frame)
    {
        const PixelAverages averages = grab(*exposureSeconds);
        const ePixel colour = BrightestColour(averages);
        const uint32_t max = AverageOf(averages, colour);
        if (max >= low && max <= high)
            return max;

        // The bias must be of the same colour as the maximum, and the brightest colour may change
        // from frame to frame, so it is looked up each time.
        const uint32_t biasOfColour = AverageOf(bias, colour);
        // A target at or below the bias asks for no light at all: capped below.
        const double numerator = limits.m_TargetCounts > biasOfColour
                                     ? static_cast<double>(limits.m_TargetCounts - biasOfColour)
                                     : 0.0;
        // Subtracted as doubles because a frame darker than its bias would wrap in unsigned
        // arithmetic and look like a huge signal.
        const double denominator = static_cast<double>(max) - static_cast<double>(biasOfColour);
        // No signal above the bias: no ratio to scale by.
        const double next = denominator > 0.0 ? numerator / denominator * *exposureSeconds : 0.0;
        const uint32_t ms = WholeMs(next);
        // The range test uses whole milliseconds, but the unrounded exposure is what the next
        // frame gets.
        if (ms > 0 && ms <= limits.m_MaxExposureMs)
        {
            *exposureSeconds = next;
            continue;
        }
        *exposureSeconds = limits.m_MaxExposureMs / 1000.0;
        DebugLog(QStringLiteral("CalculateSignalLevels crap, out of range...Cap it at %1")
                     .arg(limits.m_MaxExposureMs),
                 nullptr, false, DEBUG_INT);
        // No frame is taken at the capped exposure; the value returned was measured at the
        // exposure before it.
        return max;
    }
    // Reached only when every frame allowed missed the window and each rescaled exposure stayed in
    // range.
    throw STATUS_CAL_FAILED;
}

const eFilterWheel (&calWhiteWheelOrder)[NUM_MEAS_WHEEL_POSITIONS] = measWheelOrder;

namespace
{
void Log(const QString& text)
{
    DebugLog(text, nullptr, false, DEBUG_INT);
}
} // namespace

namespace
{
// The exposures found so far, stored as the calibration, measurement and
// unlit exposures in one save.
struct FoundExposures
{
    QVector<eFilterWheel> positions;
    DoubleVector exposures;
    void Store() const
    {
        // An abort or failure before the first filter is done leaves the store untouched.
        if (positions.isEmpty())
            return;
        FactoryDataManager::Instance()->SetValues(
            {eFactoryCalExposure, eFactoryMeasExposure, eFactoryLampOffExposure}, positions, exposures);
    }
};

// Results go into the caller's object and not a return value, so they survive an exception from
// any step.
bool SearchAll(const ExposureCalibrationSteps& steps, const ExposureLimits& limits, FoundExposures& found)
{
    const FactoryDataManager* store = FactoryDataManager::Instance();
    const int32_t settleMs = ParamManager::Instance()->GetInt(QStringLiteral("CALEXPOSUREMOTORDELAYMS"));
    // Filled at the bias position and used by every later search, so that position must come first
    // in the wheel order.
    PixelAverages bias;
    for (int32_t i = 0; i < NUM_MEAS_WHEEL_POSITIONS; ++i)
    {
        const eFilterWheel position = calWhiteWheelOrder[i];
        Log(QStringLiteral("starting %1 of %2").arg(i).arg(NUM_MEAS_WHEEL_POSITIONS));
        // Polled once per position, before the wheel moves; a filter's search, once begun, runs to
        // its end.
        if (steps.aborted())
            return false;
        steps.moveTo(position);
        if (settleMs != 0)
            steps.settle(settleMs);
        // The stored calibration exposure is only the starting point; the search overwrites this
        // local copy.
        double exposure = store->GetCalExposure(position);
        if (position == eFilterWheelBIAS)
        {
            bias = steps.biasAverages(exposure);
            Log(QStringLiteral("Bias R %1 G1 %2 G2 %3 B %4")
                    .arg(bias.m_AverageR)
                    .arg(bias.m_AverageG1)
                    .arg(bias.m_AverageG2)
                    .arg(bias.m_AverageB));
            // The bias position is never added to the results, so its stored exposures stay as
            // they are.
            continue;
        }
        const double best = SearchExposure(
            [&](double seconds) { return steps.litAverages(position, seconds); }, bias, &exposure, limits);
        Log(QStringLiteral("Best signal level found. Expected Average %1, exposure %2")
                .arg(best)
                .arg(exposure));
        // Both lists grow together, after the search has succeeded, so equal indices always belong
        // to the same filter.
        found.positions.append(position);
        found.exposures.append(exposure);
    }
    return true;
}
} // namespace

bool CalibrateExposures(const ExposureCalibrationSteps& steps, const ExposureLimits& limits)
{
    Log(QStringLiteral("Calibrating Exposure times!"));
    FoundExposures found;
    bool complete = false;
    try
    {
        complete = SearchAll(steps, limits, found);
    }
    catch (...)
    {
        // What was found before the failure stays.
        found.Store();
        throw;
    }
    // Also reached after an abort, so the filters finished by then are kept although false is
    // returned.
    found.Store();
    if (complete)
        Log(QStringLiteral("****Exposure times were found"));
    return complete;
}
