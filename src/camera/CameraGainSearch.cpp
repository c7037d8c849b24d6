/*
 * Finds the sensor's offsets, an exposure and the gains by trial: each search writes values
 * through the Sensor interface, takes a frame and judges its centre averages colour by colour.
 * SearchOffsets sweeps a fixed range and keeps the nearest values, DetermineMaxExposure lengthens
 * the exposure until a colour comes near the target, and FindGains repeats IncreaseGains at ever
 * shorter exposures. Nothing is stored here; results go back to the caller and failures are thrown
 * as a status.
 */
#include "CameraGainSearch.h"

#include "base/Debug.h"
#include "base/StatusCodes.h"

#include <cstdlib>

namespace CameraGainSearch
{
namespace
{
void Log(const QString& text)
{
    DebugLog(text, nullptr, false, DEBUG_INT);
}

QString Averages(const QString& head, const PixelAverages& a)
{
    return head + QStringLiteral(", Average Pixels R %1, B %2, G1 %3, G2 %4")
                      .arg(a.m_AverageR)
                      .arg(a.m_AverageB)
                      .arg(a.m_AverageG1)
                      .arg(a.m_AverageG2);
}

struct ColourText
{
    ePixel colour;
    const char* found;
    // Its %1 takes the gain about to be written; the other two texts are logged as they stand.
    const char* increasing;
    const char* tooHigh;
};
// The order the searches judge the colours in.
constexpr ColourText JUDGED[NUM_PIXEL_COLOURS] = {
    {eRed, "Found max exposure based on red", "increasing red gain to %1", "Red is too high...ABORT"},
    {eBlue, "Found max exposure based on blue", "increasing blue gain to %1",
     "Blue is too high...ABORT"},
    {eGreen1, "Found max exposure based on green1", "increasing green1 gain to %1",
     "Green1 is too high...ABORT"},
    {eGreen2, "Found max exposure based on green2", "increasing green2 gain to %1",
     "Green2 is too high...ABORT"},
};
// The order the sensor is written in.
constexpr ePixel WRITTEN[NUM_PIXEL_COLOURS] = {eGreen1, eGreen2, eRed, eBlue};

const char* const EXPOSURE_CAP_TEXT = "Crap, exposure above our 100ms cap";
} // namespace

BayerValues SearchOffsets(Sensor& sensor)
{
    BayerValues best{};
    std::array<int64_t, NUM_PIXEL_COLOURS> bestDistance;
    // A colour whose average never comes closer than 4095 to the target keeps offset 0.
    bestDistance.fill(0xFFF);
    for (uint16_t offset = START_OFFSET; offset < END_OFFSET; ++offset)
    {
        // All four colours get the same offset before the frame, so one frame serves them all and
        // the sweep takes 70.
        for (ePixel colour : WRITTEN)
            sensor.SetOffset(colour, offset);
        const PixelAverages averages = sensor.TakeCentre(OFFSET_EXPOSURE_S);
        Log(Averages(QStringLiteral("Offsets at %1").arg(offset), averages));
        for (ePixel colour : {eBlue, eRed, eGreen1, eGreen2})
        {
            // Widened to signed 64 bits because the target is unsigned: an average of 120 gives 8,
            // not a wrapped difference.
            const int64_t distance = std::llabs(int64_t(AverageOf(averages, colour)) - DESIRED_OFFSET_LEVEL);
            if (distance < bestDistance[colour])
            {
                bestDistance[colour] = distance;
                best[colour] = offset;
            }
        }
    }
    Log(QStringLiteral("Determined offsets are at R %1, B %2, G1 %3, G2 %4")
            .arg(best[eRed])
            .arg(best[eBlue])
            .arg(best[eGreen1])
            .arg(best[eGreen2]));
    // The sensor still holds the last offset tried, 69, in each colour; the caller has to write
    // the values found.
    return best;
}

double DetermineMaxExposure(Sensor& sensor, int32_t desired, int32_t range, int32_t capMs)
{
    // The cap comes in milliseconds and the exposures are in seconds: 100 becomes 0.1.
    const double cap = capMs / 1000.0;
    double exposure = EXPOSURE_STEP_S;
    // The exposure grows by repeated addition; the comparisons take the sums as they are.
    while (exposure <= cap)
    {
        const PixelAverages averages = sensor.TakeCentre(exposure);
        Log(Averages(QStringLiteral("Max exposure %1").arg(exposure), averages));
        bool found = false;
        for (const ColourText& judged : JUDGED)
        {
            // Strict on both sides: with a target of 3000 and a range of 100, 2901 passes and 2900
            // does not.
            if (std::llabs(int64_t(AverageOf(averages, judged.colour)) - desired) < range)
            {
                Log(QLatin1String(judged.found));
                found = true;
            }
        }
        if (found)
        {
            Log(QStringLiteral("Max exposure time %1").arg(exposure));
            return exposure;
        }
        Log(QStringLiteral("Didn't find max exposure yet, increase by 1ms"));
        exposure += EXPOSURE_STEP_S;
    }
    Log(QLatin1String(EXPOSURE_CAP_TEXT));
    // A cap shorter than one step also ends here, without a frame being taken.
    throw STATUS_CAM_EXPOSURE_ERROR;
}

bool IncreaseGains(Sensor& sensor, int32_t desired, int32_t range, double exposure, BayerValues* gains)
{
    // Each call starts again from gain 10, so the result does not depend on an earlier attempt at
    // a longer exposure.
    for (ePixel colour : WRITTEN)
    {
        sensor.SetGain(colour, STARTING_GAIN);
        (*gains)[colour] = STARTING_GAIN;
    }
    // This is the gain the next raise will write; the frame taken first still has at most gain -
    // 1, which is what the log shows.
    uint16_t gain = STARTING_GAIN + 1;
    for (;;)
    {
        const PixelAverages averages = sensor.TakeCentre(exposure);
        Log(Averages(QStringLiteral("Increasing Gains at %1").arg(gain - 1), averages));
        bool inRange = true;
        for (const ColourText& judged : JUDGED)
        {
            const int64_t average = AverageOf(averages, judged.colour);
            // Both ends of the band count as in range here: with 3000 and 100, averages of 2900
            // and 3100 leave the gain alone.
            if (average < int64_t(desired) - range)
            {
                Log(QString::fromLatin1(judged.increasing).arg(gain));
                sensor.SetGain(judged.colour, gain);
                (*gains)[judged.colour] = gain;
                inRange = false;
            }
            else if (average > int64_t(desired) + range)
            {
                Log(QLatin1String(judged.tooHigh));
                // Gains only go up within a call, so a colour that is too bright cannot come back;
                // a shorter exposure has to help.
                return false;
            }
        }
        ++gain;
        // The pass that may write gain 63 is the last one; it succeeds only if its own frame
        // needed no raise.
        if (inRange || gain > LAST_GAIN)
        {
            Log(QStringLiteral("Are gains within range? %1, Gain Values R %2, B %3, G1 %4, G2 %5")
                    .arg(inRange)
                    .arg((*gains)[eRed])
                    .arg((*gains)[eBlue])
                    .arg((*gains)[eGreen1])
                    .arg((*gains)[eGreen2]));
            return inRange;
        }
    }
}

double FindGains(Sensor& sensor, int32_t desired, int32_t range, double exposure, BayerValues* gains)
{
    for (;;)
    {
        Log(QStringLiteral("Increasing gains at exposure %1").arg(exposure));
        // A failed attempt leaves its partial values in gains; the next one resets them before its
        // first frame.
        if (IncreaseGains(sensor, desired, range, exposure, gains))
            return exposure;
        Log(QStringLiteral("Not in range, subracting 1ms from exposure"));
        exposure -= EXPOSURE_STEP_S;
        if (exposure <= 0.0)
        {
            Log(QStringLiteral("Crap, couldn't get gains to reach"));
            throw STATUS_CAM_GAIN_ERROR;
        }
    }
}
} // namespace CameraGainSearch
