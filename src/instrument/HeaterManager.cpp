/*
 * Keeps the illuminator heaters at the set point by adjusting their duty cycles. Each timer tick
 * reads the temperatures, stores them, counts how long heaters stay too hot or too cold, updates
 * readiness and then lets Regulate choose state and power. WaitForHeaterToHeatUp does the same job
 * in a blocking loop of its own. Shared values are atomics, while access to the heater channels
 * goes through Channel and its mutex. A status thrown during a tick switches heaters and lamps off
 * and stops regulation until Init or SetAutoEnableState turns it on again.
 */
#include "HeaterManager.h"

#include "ADCManager.h"
#include "HardwareMonitor.h"
#include "IlluminatorManager.h"
#include "Temperature.h"
#include "base/Debug.h"
#include "base/ParamManager.h"
#include "base/Singleton.h"
#include "base/StatusCodes.h"
#include "base/SystemClock.h"
#include "drivers/BoardPins.h"

#include <QThread>

#include <algorithm>
#include <cmath>

// Before C++17, a static constexpr member that is indexed at run time or bound to a reference
// needs a definition outside the class.
constexpr uint32_t HeaterManager::HEATER_CHIP_NUMBER[NUM_HEATERS];
constexpr uint32_t HeaterManager::NANO_SECONDS_IN_SECOND;
constexpr double HeaterManager::NO_MIN_TEMPERATURE;
constexpr double HeaterManager::NO_MAX_TEMPERATURE;

namespace
{
LazySingleton<HeaterManager> s_Manager;

constexpr int32_t TICK_MS = 1000;
// Compared with truncated degrees by a strict test: 51.9 counts as 51 and passes, 52.0 is the
// first value to trip.
constexpr int32_t CUT_OUT_C = 51;
constexpr uint32_t OVERHEATED_TICKS = 300000;
constexpr uint32_t UNDERHEATED_TICKS = 60000;
constexpr int64_t HEAT_UP_POLL_US = 1000;

int32_t Param(const char* name)
{
    return ParamManager::Instance()->GetInt(QLatin1String(name));
}

// Whole degrees, toward zero.
int32_t Degrees(double celsius)
{
    return static_cast<int32_t>(std::trunc(celsius));
}
} // namespace

HeaterManager* HeaterManager::Instance()
{
    return s_Manager.Get([] { return new HeaterManager(); });
}

HeaterManager* HeaterManager::Existing()
{
    return s_Manager.Existing();
}

HeaterManager::HeaterManager()
{
    connect(&m_Timer, &InstrumentTimer::timeout, this, &HeaterManager::OnTimer);
    // Any thread may (re)start the tick; the start runs on the timer's own thread.
    connect(
        this, &HeaterManager::StartTimer, &m_Timer, [this](int32_t ms) { m_Timer.Start(ms); },
        Qt::QueuedConnection);

    for (int32_t n = 0; n < NUM_HEATERS; ++n)
    {
        m_CurrentState[n].store(HEATER_POWERUP);
        m_PowerUpFlag[n].store(true);
        m_Temperature[n].store(0.0);
        m_MinTemperature[n].store(NO_MIN_TEMPERATURE);
        m_MaxTemperature[n].store(NO_MAX_TEMPERATURE);
        m_OverheatedTimer[n].store(0);
        m_UnderheatedTimer[n].store(0);
        if (m_Heaters[n].Init(HEATER_CHIP_NUMBER[n]) < 0)
            Fatal(QStringLiteral("Heater %1 (chip %2) did not successfully initialize")
                      .arg(n)
                      .arg(HEATER_CHIP_NUMBER[n]),
                  STATUS_FAILED_TO_INIT, this);
    }
    if (m_GPIO_EnHeater.Init(GPIO4_15, false, false) < 0)
        Fatal("Heater ~ENABLE did not successfully initialize", STATUS_FAILED_TO_INIT, this);

    m_SteadyPercent.store(static_cast<uint32_t>(Param("HEATERSTEADYPERCENT")));
    m_ApproachPercent.store(static_cast<uint32_t>(Param("HEATERAPPROACHPERCENT")));
    // The parameter holds tenths of a degree; the loop works in whole degrees.
    m_ApproachGap.store(static_cast<uint32_t>(Param("HEATERAPPROACHGAP") / 10));
    m_Ready.store(false);
    // Comes after the connections and the heater setup, because Init emits StartTimer and resets
    // state that the first tick uses.
    Init();
    Debug(QStringLiteral("Heater Manager Init Complete"), INFO_INT);
}

// Checks the number only. The getters of stored values need no more than this, while anything that
// reaches the hardware goes through ValidateHeaterNum, which also requires an opened channel.
void HeaterManager::CheckIndex(int32_t heater) const
{
    if (heater < HEATER_1 || heater >= NUM_HEATERS)
        throw STATUS_HEATER_CONTROL_FAILURE;
}

void HeaterManager::ValidateHeaterNum(int32_t heater)
{
    CheckIndex(heater);
    if (!m_Heaters[heater].IsInitialized())
        throw STATUS_HEATER_CONTROL_FAILURE;
}

void HeaterManager::ValidateHeaters()
{
    for (const Heater& heater : m_Heaters)
        if (!heater.IsInitialized())
            throw STATUS_HEATER_CONTROL_FAILURE;
}

// The common path to a heater channel: check the number, take the mutex, run the operation and
// turn a negative result into a throw. The mutex is not recursive, so an operation must not call
// back into a method that uses Channel.
template <typename Operation> void HeaterManager::Channel(int32_t heater, Operation&& operation)
{
    ValidateHeaterNum(heater);
    std::lock_guard<std::mutex> lock(m_PwmMutex);
    if (operation(m_Heaters[heater]) < 0)
        throw STATUS_HEATER_CONTROL_FAILURE;
}

void HeaterManager::SetDutyCycle(int32_t heater, double percent)
{
    Channel(heater, [percent](Heater& h) { return h.SetDutyCycle(percent); });
}

double HeaterManager::GetDutyCycle(int32_t heater)
{
    double percent = 0.0;
    Channel(heater, [&percent](Heater& h) { return h.GetDutyCycle(&percent); });
    return percent;
}

void HeaterManager::SetPeriod_ns(int32_t heater, uint32_t period_ns)
{
    Channel(heater, [period_ns](Heater& h) { return h.SetPeriod_ns(period_ns); });
}

uint32_t HeaterManager::GetPeriod_ns(int32_t heater)
{
    uint32_t period = 0;
    Channel(heater, [&period](Heater& h) { return h.GetPeriod_ns(&period); });
    return period;
}

void HeaterManager::SetEnabled(int32_t heater, bool enabled)
{
    Channel(heater, [enabled](Heater& h) { return h.SetEnabled(enabled); });
}

bool HeaterManager::GetEnabled(int32_t heater)
{
    bool enabled = false;
    Channel(heater, [&enabled](Heater& h) { return h.GetEnabled(&enabled); });
    return enabled;
}

void HeaterManager::SetFrequencyHz(int32_t heater, uint32_t freq)
{
    // A frequency of 0 would divide by zero and is given the same period as 1 Hz.
    SetPeriod_ns(heater, freq == 0 ? NANO_SECONDS_IN_SECOND : NANO_SECONDS_IN_SECOND / freq);
}

uint32_t HeaterManager::GetFrequencyHz(int32_t heater)
{
    const uint32_t period = GetPeriod_ns(heater);
    // A period of 0 has no frequency and gets a fixed answer instead of a division by zero.
    // Otherwise the fraction is dropped: 3000000 ns gives 333.
    return period == 0 ? 100000000 : static_cast<uint32_t>(1.0 / (period / 1e9));
}

void HeaterManager::WriteEnabledPin(bool level)
{
    if (m_GPIO_EnHeater.SetGPIO(level) < 0)
        throw STATUS_HEATER_CONTROL_FAILURE;
    // Reached only when the write succeeded, so the stored level is the last one the line really
    // took.
    m_EnabledPin.store(level);
}

void HeaterManager::SetEnabledPin(bool enabled)
{
    // The argument is the raw level of the ~ENABLE line: WaitForHeaterToHeatUp passes false before
    // heating, and PowerOff writes true.
    WriteEnabledPin(enabled);
}

void HeaterManager::SetAllEnabled(bool enabled)
{
    // Checked up front, so a heater that did not open stops the call before any channel is
    // changed. A failure later in the loop leaves the earlier heaters switched.
    ValidateHeaters();
    for (int32_t n = 0; n < NUM_HEATERS; ++n)
        SetEnabled(n, enabled);
}

void HeaterManager::SetAutoEnableState(bool enableFlag)
{
    ValidateHeaters();
    // With this off, the tick still reads temperatures and counts episodes but leaves the duty
    // cycles where they were last set.
    m_AutoEnabled.store(enableFlag);
}

void HeaterManager::SetSteadyPercent(uint32_t percent)
{
    ValidateHeaters();
    m_SteadyPercent.store(percent);
}

void HeaterManager::SetApproachPercent(uint32_t percent)
{
    ValidateHeaters();
    m_ApproachPercent.store(percent);
}

void HeaterManager::SetApproachGap(double gap)
{
    ValidateHeaters();
    // Taken in whole degrees, not in the tenths that the parameter uses: 2.5 is stored as 2.
    m_ApproachGap.store(static_cast<uint32_t>(gap));
}

HeaterState HeaterManager::GetCurrentState(int32_t heater)
{
    CheckIndex(heater);
    return m_CurrentState[heater].load();
}

double HeaterManager::GetMinTemperature(int32_t heater)
{
    CheckIndex(heater);
    return m_MinTemperature[heater].load();
}

double HeaterManager::GetMaxTemperature(int32_t heater)
{
    CheckIndex(heater);
    return m_MaxTemperature[heater].load();
}

void HeaterManager::SetMinTemperature(int32_t heater, double value)
{
    ValidateHeaterNum(heater);
    m_MinTemperature[heater].store(value);
}

void HeaterManager::SetMaxTemperature(int32_t heater, double value)
{
    ValidateHeaterNum(heater);
    m_MaxTemperature[heater].store(value);
}

void HeaterManager::ResetMinMaxTemperatures(int32_t heaterID)
{
    // A bad number throws before any value is reset.
    if (heaterID != eHeaterAll)
        CheckIndex(heaterID);
    for (int32_t n = 0; n < NUM_HEATERS; ++n)
    {
        if (heaterID != eHeaterAll && heaterID != n)
            continue;
        m_MinTemperature[n].store(NO_MIN_TEMPERATURE);
        m_MaxTemperature[n].store(NO_MAX_TEMPERATURE);
    }
}

void HeaterManager::ResetInstrumentMinMaxTemperatures()
{
    m_InstrumentMinTemperature.store(NO_MIN_TEMPERATURE);
    m_InstrumentMaxTemperature.store(NO_MAX_TEMPERATURE);
}

// Brings regulation back to its starting state, also after a PowerOff. The recorded minimum and
// maximum temperatures, the episode counters and m_Ready are kept.
void HeaterManager::Init()
{
    m_ShutDownFlag.store(false);
    m_InTolerance.store(false);
    m_AutoEnabled.store(true);
    // A line that failed at construction was reported then.
    try
    {
        WriteEnabledPin(false);
    }
    catch (STATUS_T)
    {
    }
    // Heating does not depend on the hardware monitor, so its failure to start is logged and the
    // rest goes on.
    try
    {
        HardwareMonitor::Instance()->SetMonitoringState(true);
    }
    catch (STATUS_T status)
    {
        Error("Hardware monitor not running", status, this);
    }
    m_InstrumentTemperature.store(0.0);
    for (int32_t n = 0; n < NUM_HEATERS; ++n)
    {
        m_Temperature[n].store(0.0);
        m_CurrentState[n].store(HEATER_POWERUP);
        m_PowerUpFlag[n].store(true);
    }
    emit StartTimer(TICK_MS);
}

void HeaterManager::ShutDown()
{
    // Off first, logged second, flagged last. The flag holds back further cut-out and episode
    // messages until OnTimer finds every heater steady. Regulation itself stays on; callers that
    // want the heaters to remain off clear m_AutoEnabled too.
    SwitchOff();
    Error("Heaters shut down", STATUS_HEATER_CONTROL_FAILURE, this);
    m_ShutDownFlag.store(true);
}

void HeaterManager::SwitchOff()
{
    // Every heater first, then every lamp, each tried whichever fails.
    for (int32_t n = 0; n < NUM_HEATERS; ++n)
    {
        try
        {
            SetDutyCycle(n, 0.0);
        }
        catch (STATUS_T)
        {
        }
        // Until the regulation sets it again, the state says what the heater does.
        m_CurrentState[n].store(HEATER_DISABLED);
    }
    for (int32_t n = 0; n < NUM_HEATERS; ++n)
    {
        try
        {
            // The heater's number doubles as its illuminator's number, so the two numberings must
            // stay in step.
            IlluminatorManager::Instance()->SetEnabled(static_cast<eIlluminator>(n), false);
        }
        catch (STATUS_T)
        {
        }
    }
}

void HeaterManager::TemperaturesUnreadable()
{
    // Cleared first, so a following tick does not heat again. Any status thrown in the tick leads
    // here, a refused duty cycle as well as a failed reading.
    m_AutoEnabled.store(false);
    // One record of a fault that lasts: the heaters stay off without a new
    // entry each tick until a reading succeeds again.
    if (m_ReadFault.exchange(true))
    {
        SwitchOff();
        return;
    }
    ShutDown();
    Fatal("Unable to read heater temperatures.", STATUS_FAILED_TEMPERATURE_MEAS, this);
}

double HeaterManager::SetPoint() const
{
    // The parameter holds hundredths of a degree: 4000 means 40.0.
    return Param("TEMPERATUREILLUMINATOR") / 100.0;
}

bool HeaterManager::CheckHeaterTolerances()
{
    // The waiver applies only once the heaters have been ready; the first warm-up still has to
    // meet the real tolerance.
    if (Param("DISABLEHEATERTOL") == 1 && m_Ready.load())
    {
        m_InTolerance.store(true);
        return true;
    }
    double temperatures[NUM_HEATERS];
    for (int32_t n = 0; n < NUM_HEATERS; ++n)
        temperatures[n] = m_Temperature[n].load();
    const bool inTolerance = WithinTolerance(SetPoint(), Param("ILLUMTEMPTOL"), temperatures);
    m_InTolerance.store(inTolerance);
    return inTolerance;
}

bool HeaterManager::WithinTolerance(double setPoint, int32_t tolerance, const double* temperatures)
{
    for (int32_t n = 0; n < NUM_HEATERS; ++n)
        if (!(std::fabs(setPoint - temperatures[n]) < tolerance))
            return false;
    return true;
}

// Acts once, when the counter stands at the limit. With a limit of 3, three calls raise it to 3,
// the fourth shuts down and moves it to 4, where it stays until OnTimer sets it back to 0.
void HeaterManager::CountTicks(int32_t heater, std::atomic<uint32_t>& counter, uint32_t limit,
                               const char* message)
{
    if (counter.load() == limit && !m_ShutDownFlag.load())
    {
        // The cause first: the error log keeps one entry of a run of the same status.
        Error(QString::fromLatin1(message).arg(heater + 1), STATUS_HEATER_CONTROL_FAILURE, this);
        ShutDown();
    }
    // Stops one past the limit: one message per episode.
    if (counter.load() <= limit)
        counter.fetch_add(1);
}

void HeaterManager::OnTimer()
{
    // One try for everything the tick does: a failure below never escapes it.
    try
    {
        if (!m_SupplyTested)
        {
            // Set before the test, so the supplies are tested in one tick only, even when the test
            // throws.
            m_SupplyTested = true;
            if (ADCManager::Instance()->TestVoltages() != 0)
            {
                ShutDown();
                m_AutoEnabled.store(false);
                Fatal("Power source or power regulator is out of tolerance.", STATUS_POWER_SUPPLY_FAILURE,
                      this);
                return;
            }
        }

        // Slot 0 is the instrument, the slots after it are the heaters in order.
        double temperatures[1 + NUM_HEATERS] = {};
        Temperature::Instance()->GetAllTemperatures(temperatures);
        m_ReadFault.store(false);
        StoreTemperatures(temperatures);

        // The states are those the previous tick left behind. Once all are steady again the
        // shutdown is over and a new fault may be reported.
        bool allSteady = true;
        for (const auto& state : m_CurrentState)
            allSteady = allSteady && state.load() == HEATER_STEADY;
        if (allSteady)
            m_ShutDownFlag.store(false);

        for (int32_t n = 0; n < NUM_HEATERS; ++n)
        {
            // Leaving the state even for one tick starts the count anew, so only an unbroken
            // episode reaches its limit.
            const HeaterState state = m_CurrentState[n].load();
            if (state == HEATER_OVERHEATED)
                CountTicks(n, m_OverheatedTimer[n], OVERHEATED_TICKS, "Illuminator %1 too hot too long");
            else
                m_OverheatedTimer[n].store(0);
            if (state == HEATER_FULL_POWER || state == HEATER_HALF_POWER)
                CountTicks(n, m_UnderheatedTimer[n], UNDERHEATED_TICKS,
                           "Illuminator %1 did not reach run temperature");
            else
                m_UnderheatedTimer[n].store(0);
        }

        if (!m_AutoEnabled.load())
            return;

        if (m_PowerMode.load() == ePowerModeFull)
        {
            // Readiness latches: a later drift out of tolerance does not take it back, only
            // leaving full power does.
            if (!m_Ready.load() && CheckHeaterTolerances())
                m_Ready.store(true);
        }
        else
            m_Ready.store(false);

        Regulate();
    }
    catch (STATUS_T)
    {
        TemperaturesUnreadable();
    }
}

void HeaterManager::StoreTemperatures(const double* temperatures)
{
    m_InstrumentTemperature.store(temperatures[0]);
    for (int32_t n = 0; n < NUM_HEATERS; ++n)
        m_Temperature[n].store(temperatures[1 + n]);
}

// Chooses state and power from whole degrees. With a set point of 40 and a gap of 2, 41.0 and
// above is off, 40.0 to 40.9 gets the steady percentage, 38.0 to 39.9 the approach percentage, and
// anything below 38.0 full power.
void HeaterManager::Regulate()
{
    const double setPoint = SetPoint();
    const double gap = m_ApproachGap.load();

    // The instrument's extremes are recorded only after at least one heater has first reached the
    // set point, which keeps the cold start out of the minimum.
    bool tracking = false;
    for (const auto& powerUp : m_PowerUpFlag)
        tracking = tracking || !powerUp.load();
    if (tracking)
    {
        const double instrument = m_InstrumentTemperature.load();
        if (instrument > m_InstrumentMaxTemperature.load())
            m_InstrumentMaxTemperature.store(instrument);
        if (instrument < m_InstrumentMinTemperature.load())
            m_InstrumentMinTemperature.store(instrument);
    }

    // The heaters in turn: a cut-out of one shuts all down, and the later
    // ones are regulated again in the same tick.
    for (int32_t n = 0; n < NUM_HEATERS; ++n)
    {
        const double temperature = m_Temperature[n].load();
        const int32_t degrees = Degrees(temperature);
        // The cut-out and the heater's own extremes apply only after that heater's first arrival
        // at the set point.
        if (!m_PowerUpFlag[n].load())
        {
            if (degrees > CUT_OUT_C && !m_ShutDownFlag.load())
            {
                Error(QStringLiteral("Illuminator %1 reached maximum temperature and shut down").arg(n + 1),
                      STATUS_HEATER_CONTROL_FAILURE, this);
                ShutDown();
            }
            if (temperature < m_MinTemperature[n].load())
                m_MinTemperature[n].store(temperature);
            if (temperature > m_MaxTemperature[n].load())
                m_MaxTemperature[n].store(temperature);
        }

        if (setPoint < degrees)
        {
            m_CurrentState[n].store(HEATER_OVERHEATED);
            SetDutyCycle(n, 0.0);
        }
        else if (setPoint == degrees)
        {
            // Only this branch ends the power-up phase. It compares with whole degrees, so the set
            // point must be a whole number for a heater to become steady.
            m_PowerUpFlag[n].store(false);
            m_CurrentState[n].store(HEATER_STEADY);
            SetDutyCycle(n, m_SteadyPercent.load());
        }
        else if (degrees >= setPoint - gap)
        {
            m_CurrentState[n].store(HEATER_HALF_POWER);
            SetDutyCycle(n, m_ApproachPercent.load());
        }
        else
        {
            m_CurrentState[n].store(HEATER_FULL_POWER);
            SetDutyCycle(n, 100.0);
        }
    }
}

void HeaterManager::OnPowerModeSwitched(ePowerMode mode)
{
    // Only stored here; the next regulating tick acts on it and drops readiness when the mode is
    // not full power.
    m_PowerMode.store(mode);
}

// Blocks until all heaters are within tolerance in the same pass, or until the timeout. There is
// no approach band: with a set point of 40 and a tolerance of 2, a heater at 38 gets full power,
// at 39 or 40 the steady percentage, and at 41 it is off and still counts as not done.
bool HeaterManager::WaitForHeaterToHeatUp(uint32_t timeout_ms)
{
    const double setPoint = SetPoint();
    const int32_t tolerance = Param("ILLUMTEMPTOL");
    SetEnabledPin(false);
    SetAllEnabled(true);
    const int64_t start = SystemClock::InstrumentUs();
    const auto elapsedMs = [start] { return (SystemClock::InstrumentUs() - start) / 1000; };

    // Only a change is written: the loop passes every millisecond.
    double written[NUM_HEATERS] = {-1.0, -1.0, -1.0};
    for (;;)
    {
        try
        {
            double temperatures[1 + NUM_HEATERS] = {};
            Temperature::Instance()->GetAllTemperatures(temperatures);
            bool done = true;
            for (int32_t n = 0; n < NUM_HEATERS; ++n)
            {
                const int32_t degrees = Degrees(temperatures[1 + n]);
                double percent = m_SteadyPercent.load();
                if (setPoint < degrees)
                {
                    percent = 0.0;
                    done = false;
                }
                else if (std::fabs(setPoint - degrees) >= tolerance)
                {
                    percent = 100.0;
                    done = false;
                }
                // The starting value of -1 equals none of the percentages chosen above, so the
                // first pass writes every heater.
                if (percent != written[n])
                {
                    SetDutyCycle(n, percent);
                    written[n] = percent;
                }
            }
            if (done)
            {
                Debug(QStringLiteral("Took %1ms to heat up completely").arg(elapsedMs()), DEBUG_INT);
                // The tolerance holds from here, not from the next tick: the
                // tick's thread may be the one waiting here.
                StoreTemperatures(temperatures);
                CheckHeaterTolerances();
                return true;
            }
        }
        catch (STATUS_T)
        {
            // Once: the heaters stay off and the caller learns of it now.
            TemperaturesUnreadable();
            return false;
        }
        SystemClock::SleepInstrumentUs(HEAT_UP_POLL_US);
        // Tested after the pass and the pause, so even a timeout of 0 gets one full try.
        if (elapsedMs() >= timeout_ms)
            break;
    }
    DebugLog(QStringLiteral("Could not heat up to appropriate temp in %1ms").arg(timeout_ms), this, true,
             INFO_INT);
    return false;
}

void HeaterManager::PowerOff()
{
    // The timer is stopped only from its own thread. Called from elsewhere, the tick goes on, and
    // the cleared m_AutoEnabled below keeps it from heating.
    if (m_Timer.thread() == QThread::currentThread())
    {
        m_Timer.Stop();
    }
    m_AutoEnabled.store(false);
    for (int32_t n = 0; n < NUM_HEATERS; ++n)
    {
        try
        {
            SetDutyCycle(n, 0.0);
        }
        catch (STATUS_T)
        {
        }
    }
    // Tried even when a duty cycle could not be written, so the common line is raised whatever the
    // single channels did.
    try
    {
        WriteEnabledPin(true);
    }
    catch (STATUS_T)
    {
    }
}
