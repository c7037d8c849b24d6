/*
 * Lights and darkens three lamps, each with a white and a blue intensity on its converter and an
 * enable line of its own. The presets gather their percentages, take the lock, check the lamps,
 * set the intensities and only then raise lines; their off paths share one routine that keeps
 * going past failures. When a line goes from on to off, the lit time is added to that lamp's
 * odometer. The mutex is recursive because these sequences hold it while calling methods that lock
 * it again.
 */
#include "IlluminatorManager.h"

#include "OdometerManager.h"
#include "base/Debug.h"
#include "base/ParamManager.h"
#include "base/Singleton.h"
#include "base/StatusCodes.h"
#include "drivers/BoardPins.h"
#include "factory/FactoryDataManager.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace
{
LazySingleton<IlluminatorManager> s_Instance;

constexpr eIlluminator LAMPS[NUM_ILLUMINATORS] = {eIlluminator1, eIlluminator2, eIlluminator3};
constexpr eIlluminatorChannel CHANNELS[NUM_ILLUMINATOR_CHANNELS] = {eIllum_Channel_White,
                                                                    eIllum_Channel_Blue};

// Six intensities by channel, then by lamp: the order the presets set them in.
typedef double Intensities[NUM_ILLUMINATOR_CHANNELS][NUM_ILLUMINATORS];

// Lamps count from 0 in the array but from 1 in the parameter names, so lamp 0 of the preview
// preset reads PREVIEWILLUMINTENSITYWHITE1 and PREVIEWILLUMINTENSITYBLUE1.
void FromParams(Intensities& percent, const char* whitePrefix, const char* bluePrefix)
{
    ParamManager* params = ParamManager::Instance();
    for (int32_t lamp = 0; lamp < NUM_ILLUMINATORS; ++lamp)
    {
        percent[eIllum_Channel_White][lamp] =
            params->GetInt(QLatin1String(whitePrefix) + QString::number(lamp + 1));
        percent[eIllum_Channel_Blue][lamp] =
            params->GetInt(QLatin1String(bluePrefix) + QString::number(lamp + 1));
    }
}

// Runs every step; the first status thrown is rethrown once all have run.
class FirstFailure
{
public:
    template <typename Step> void Try(Step&& step)
    {
        try
        {
            step();
        }
        catch (STATUS_T status)
        {
            // Later statuses are dropped. Only STATUS_T is caught, so an exception of another type
            // would still stop the remaining steps.
            if (m_Status == STATUS_OK)
                m_Status = status;
        }
    }
    void Rethrow() const
    {
        if (m_Status != STATUS_OK)
            throw m_Status;
    }

private:
    STATUS_T m_Status = STATUS_OK;
};
} // namespace

IlluminatorManager* IlluminatorManager::Instance()
{
    return s_Instance.Get([] { return new IlluminatorManager(); });
}

IlluminatorManager* IlluminatorManager::Existing()
{
    return s_Instance.Existing();
}

IlluminatorManager::IlluminatorManager() : m_IllumOnTime_ms{0, 0, 0}
{
    for (int32_t lamp = 0; lamp < NUM_ILLUMINATORS; ++lamp)
    {
        if (m_Illuminators[lamp].Init(BoardBus::SPI_ILLUMINATOR_BUS, static_cast<uint32_t>(lamp)) < 0)
            Fatal(QStringLiteral("Could not initialize illuminator %1").arg(lamp + 1), STATUS_FAILED_TO_INIT,
                  this);
    }
    const uint32_t pins[NUM_ILLUMINATORS] = {GPIO3_27, GPIO2_31, GPIO1_13};
    bool lineOpened = false;
    for (int32_t lamp = 0; lamp < NUM_ILLUMINATORS; ++lamp)
    {
        lineOpened = m_GPIO_IllumEnable[lamp].Init(pins[lamp], false, false) >= 0;
        if (!lineOpened)
            Fatal(QStringLiteral("Could not initialize Illuminator %1 GPIO %2").arg(lamp + 1).arg(pins[lamp]),
                  STATUS_FAILED_TO_INIT, this);
    }
    // Once the last line is there.
    if (lineOpened)
    {
        // A converter that did not open was reported above; the others still
        // go dark, and the manager exists so that the lamps that work can be used.
        try
        {
            SetIlluminatorsForPreview(false);
        }
        catch (STATUS_T)
        {
        }
    }
    Debug(QStringLiteral("Illuminator Manager Init Complete"), DEBUG_INT);
}

void IlluminatorManager::ValidateIlluminator(eIlluminator illumID)
{
    if (illumID < eIlluminator1 || illumID >= NUM_ILLUMINATORS || !m_Illuminators[illumID].IsInitialized())
        throw STATUS_ILLUMINATOR_ERROR;
}

void IlluminatorManager::ValidateIlluminators()
{
    for (eIlluminator lamp : LAMPS)
        ValidateIlluminator(lamp);
}

void IlluminatorManager::ValidateChannel(eIlluminatorChannel illumChan)
{
    if (illumChan != eIllum_Channel_White && illumChan != eIllum_Channel_Blue)
        throw STATUS_BAD_CMD_ARG;
}

void IlluminatorManager::SetIntensity(eIlluminator illumID, eIlluminatorChannel illumChan, double percent)
{
    ValidateIlluminator(illumID);
    ValidateChannel(illumChan);
    // NaN fails both comparisons in CommandWord, so it would send code 0 and yet be stored and
    // returned by GetIntensity.
    if (std::isnan(percent))
        throw STATUS_BAD_CMD_ARG;
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    if (m_Illuminators[illumID].SetIntensity(illumChan, percent) < 0)
        Error(QStringLiteral("Could not set intensity for illuminator %1 channel %2 to value %3")
                  .arg(illumID)
                  .arg(illumChan)
                  .arg(QString::number(percent, 'g', QLocale::FloatingPointShortest)),
              STATUS_ILLUMINATOR_ERROR, this);
}

double IlluminatorManager::GetIntensity(eIlluminator illumID, eIlluminatorChannel illumChan)
{
    if (illumID < eIlluminator1 || illumID >= NUM_ILLUMINATORS)
        throw STATUS_ILLUMINATOR_ERROR;
    ValidateChannel(illumChan);
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    return m_Illuminators[illumID].GetIntensity(illumChan);
}

bool IlluminatorManager::LineOn(int32_t index)
{
    // The driver's cached level: the last value written successfully.
    bool level = false;
    m_GPIO_IllumEnable[index].GetGPIO(&level);
    return level;
}

void IlluminatorManager::SetEnabled(eIlluminator illumID, bool enableFlag)
{
    ValidateIlluminator(illumID);
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    // Read before the write so that only a change of level touches the timer: enabling a lamp that
    // is already lit does not restart its time, and disabling a dark one adds nothing to the
    // odometer.
    const bool wasOn = LineOn(illumID);
    // A failed write leaves the cached level, and so the timing, as it was.
    m_GPIO_IllumEnable[illumID].SetGPIO(enableFlag);
    const bool isOn = LineOn(illumID);
    if (!wasOn && isOn)
        m_IlluminatorOnElapsedTimer[illumID].restart();
    else if (wasOn && !isOn)
        SaveIllumOnTime(illumID);
}

void IlluminatorManager::SetAllEnabled(bool enableFlag)
{
    if (enableFlag)
    {
        // All lamps are checked before the first line is raised, so one unusable lamp leaves the
        // lines as they were.
        ValidateIlluminators();
        for (eIlluminator lamp : LAMPS)
            SetEnabled(lamp, true);
        return;
    }
    // Off is what shutdown and failures rely on: every lamp that can go dark does.
    FirstFailure failure;
    for (eIlluminator lamp : LAMPS)
        failure.Try([&] { SetEnabled(lamp, false); });
    failure.Rethrow();
}

bool IlluminatorManager::GetEnabled(eIlluminator illumID)
{
    if (illumID < eIlluminator1 || illumID >= NUM_ILLUMINATORS)
        throw STATUS_ILLUMINATOR_ERROR;
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    return LineOn(illumID);
}

// Bit 0 stands for the first lamp: with the first and third lit the mask is 5. One lock around the
// loop keeps SetEnabled from changing a line between the readings.
uint32_t IlluminatorManager::GetLampOnMask()
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    uint32_t mask = 0;
    for (int32_t lamp = 0; lamp < NUM_ILLUMINATORS; ++lamp)
        if (LineOn(lamp))
            mask |= 1u << lamp;
    return mask;
}

// Milliseconds since the lamp was lit; a dark lamp or an unknown id gives 0. For eIlluminatorAll
// the longest time wins: lamps lit for 200 and 900 ms with the third dark give 900.
int64_t IlluminatorManager::GetLampOnTime(eIlluminator illumID)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    if (illumID >= eIlluminator1 && illumID < NUM_ILLUMINATORS)
        return LineOn(illumID) ? m_IlluminatorOnElapsedTimer[illumID].elapsed() : 0;
    if (illumID != eIlluminatorAll)
        return 0;
    // Only lamps that are on count: a timer left from an earlier lighting says
    // nothing about the lamps lit now.
    int64_t longest = 0;
    for (int32_t lamp = 0; lamp < NUM_ILLUMINATORS; ++lamp)
        if (LineOn(lamp))
            longest = std::max(longest, m_IlluminatorOnElapsedTimer[lamp].elapsed());
    return longest;
}

// Must run once per switch-off with the lock held: the timer is not reset here, so a second call
// would count the same time again.
void IlluminatorManager::SaveIllumOnTime(eIlluminator illumID)
{
    // The odometer takes whole seconds, so the rest is carried to the next switch-off: 400 ms left
    // over plus 2700 ms lit make 3100, of which 3 seconds are added and 100 ms stay.
    const uint64_t total =
        m_IllumOnTime_ms[illumID] + static_cast<uint64_t>(m_IlluminatorOnElapsedTimer[illumID].elapsed());
    m_IllumOnTime_ms[illumID] = total % 1000;
    // The lamp is off whatever the odometers do: a failure is logged, never
    // thrown out of switching off.
    try
    {
        OdometerManager::Instance()->Add(static_cast<eODOMETER>(ODOMETER_ILLUM1 + illumID),
                                         static_cast<uint32_t>(total / 1000));
    }
    catch (STATUS_T status)
    {
        Error(QStringLiteral("Could not add the on-time of illuminator %1 to its odometer").arg(illumID + 1),
              status, this);
    }
}

// Sets all the whites, then all the blues. Without tryAll the first status thrown ends the loop
// and leaves the later channels at their old values; with it every channel is attempted before the
// status is rethrown.
void IlluminatorManager::SetSixIntensities(const Intensities& percent, bool tryAll)
{
    FirstFailure failure;
    for (eIlluminatorChannel channel : CHANNELS)
        for (eIlluminator lamp : LAMPS)
        {
            if (tryAll)
                failure.Try([&] { SetIntensity(lamp, channel, percent[channel][lamp]); });
            else
                SetIntensity(lamp, channel, percent[channel][lamp]);
        }
    failure.Rethrow();
}

// With linesFirst the enable lines drop before the converters are written; otherwise the
// intensities go to 0 while the lines are still up. Either way the second half runs even if the
// first throws a status, and the earliest status is rethrown at the end.
void IlluminatorManager::GoDark(bool linesFirst)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    FirstFailure failure;
    if (linesFirst)
        failure.Try([&] { SetAllEnabled(false); });
    failure.Try([&] { SetSixIntensities({}, true); });
    if (!linesFirst)
        failure.Try([&] { SetAllEnabled(false); });
    failure.Rethrow();
}

int64_t IlluminatorManager::SetIlluminatorsForMeasurement(bool enabled, eFilterWheel filter)
{
    if (!enabled)
    {
        GoDark(true);
        return GetLampOnTime(eIlluminatorAll);
    }
    Intensities percent;
    FactoryDataManager* factory = FactoryDataManager::Instance();
    for (eIlluminatorChannel channel : CHANNELS)
        for (eIlluminator lamp : LAMPS)
            percent[channel][lamp] = factory->GetLampIntensity(filter, lamp, channel);
    // The percentages are fetched before the lock is taken, so a lookup that throws leaves the
    // lamps as they were and a slow one does not hold up other threads.
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    ValidateIlluminators();
    // Intensities come before the lines, so a newly lit lamp starts at its new level and not at
    // the previous one.
    SetSixIntensities(percent, false);
    SetAllEnabled(true);
    // A lamp that was already lit keeps its timer, so the result can reach back before this call:
    // taking over from a preview lit 5 seconds ago gives about 5000, not 0.
    return GetLampOnTime(eIlluminatorAll);
}

// The off path does no check of all lamps up front, which lets the constructor use it when a
// converter has failed to open.
int64_t IlluminatorManager::SetIlluminatorsForPreview(bool enabled)
{
    if (!enabled)
    {
        GoDark(false);
        return GetLampOnTime(eIlluminatorAll);
    }
    Intensities percent;
    FromParams(percent, "PREVIEWILLUMINTENSITYWHITE", "PREVIEWILLUMINTENSITYBLUE");
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    ValidateIlluminators();
    SetSixIntensities(percent, false);
    SetAllEnabled(true);
    return GetLampOnTime(eIlluminatorAll);
}

int64_t IlluminatorManager::SetIlluminatorsForSurfaceMap(bool enabled, eIlluminator illum)
{
    if (!enabled)
    {
        GoDark(false);
        return GetLampOnTime(illum);
    }
    Intensities percent;
    FromParams(percent, "NORMALMAPILLUMINTENSITYWHITE", "NORMALMAPILLUMINTENSITYBLUE");
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    ValidateIlluminators();
    const bool single = illum >= eIlluminator1 && illum < NUM_ILLUMINATORS;
    // Lamp by lamp, white then blue: the chosen lamp gets its parameters, the others 0.
    for (eIlluminator lamp : LAMPS)
        for (eIlluminatorChannel channel : CHANNELS)
            SetIntensity(lamp, channel, !single || lamp == illum ? percent[channel][lamp] : 0.0);
    // Lowering every line first keeps a lamp lit by an earlier preset from staying on beside the
    // chosen one. If the chosen lamp was lit, its time so far goes to the odometer and its timer
    // starts afresh.
    SetAllEnabled(false);
    if (single)
        SetEnabled(illum, true);
    return GetLampOnTime(illum);
}
