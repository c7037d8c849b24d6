/*
 * Switches the instrument between full and low power and decides when to do so. The button,
 * connection changes and the watchdog do not switch by themselves: they start OP_POWER_GOTO on the
 * operator task, whose executor PowerGoto_Exec calls GotoPowerMode to record the mode, run that
 * mode's table of hardware steps and announce the result. Losing the connection at full power arms
 * a single-shot timer with the POWERDOWNTIMEOUT parameter, and its expiry asks for the other mode.
 * The mode lives in PowerState; the timeout is an atomic that the timer's slot reads.
 */
#include "PowerManager.h"

#include "ADCManager.h"
#include "HeaterManager.h"
#include "IlluminatorManager.h"
#include "MotorManager.h"
#include "PowerManagerTask.h"
#include "base/DataManager.h"
#include "base/Debug.h"
#include "base/OperatorTask.h"
#include "base/ParamManager.h"
#include "base/PowerState.h"

#include <QThread>

std::atomic<PowerManager*> PowerManager::s_Instance{nullptr};

namespace
{
// Hooks registered from outside. While one is null, its call is skipped and the power switch goes
// on without it.
std::atomic<PowerManager::UsbConnector> g_UsbConnector{nullptr};
std::atomic<PowerManager::StandbyStep> g_EnterStandby{nullptr};
std::atomic<PowerManager::StandbyStep> g_ExitStandby{nullptr};
// QTimer::start takes an int of milliseconds, so a period is held to the largest signed 32-bit
// value.
constexpr int64_t MAX_TIMER_MS = 2147483647;

void EnterStandby()
{
    if (PowerManager::StandbyStep step = g_EnterStandby.load())
        step();
}

void ExitStandby()
{
    if (PowerManager::StandbyStep step = g_ExitStandby.load())
        step();
}

HeaterManager* Heaters()
{
    return HeaterManager::Instance();
}

void HeatersAutoOff()
{
    Heaters()->SetAutoEnableState(false);
}

// The common enable line is active low: high switches every heater off.
void HeaterLineOff()
{
    Heaters()->SetEnabledPin(true);
}

void HeatersOff()
{
    Heaters()->SetAllEnabled(false);
}

void HeatersInit()
{
    Heaters()->Init();
}

void HeatersOn()
{
    Heaters()->SetAllEnabled(true);
}

// At most a minute for the lamps to reach their temperature.
void HeatersWarmUp()
{
    Heaters()->WaitForHeaterToHeatUp(60000);
}

void LampsOff()
{
    IlluminatorManager::Instance()->SetAllEnabled(false);
}

void WheelPowerOff()
{
    MotorManager::Instance()->SetMotorPower(false);
}

void WheelPowerOn()
{
    MotorManager::Instance()->SetMotorPower(true);
}

void WheelHome()
{
    MotorManager::Instance()->Home();
}

// The hardware steps of each direction, in order.
const PowerManager::Step LOW_STEPS[] = {
    {"CameraManager::EnterStandby()", &EnterStandby},
    {"HeaterManager::SetAutoEnableState(false)", &HeatersAutoOff},
    {"HeaterManager::SetEnabledPin(true)", &HeaterLineOff},
    {"HeaterManager::SetAllEnabled(false)", &HeatersOff},
    {"MotorManager::SetMotorPower(false)", &WheelPowerOff},
    {"IlluminatorManager::SetAllEnabled(false)", &LampsOff},
};
// The order matters: the wheel needs its power before Home can turn it. The heaters go on early
// and are waited for last, so they warm up while the camera and the wheel are made ready.
const PowerManager::Step FULL_STEPS[] = {
    {"HeaterManager::Init()", &HeatersInit},
    {"HeaterManager::SetAllEnabled(true)", &HeatersOn},
    {"CameraManager::ExitStandby()", &ExitStandby},
    {"MotorManager::SetMotorPower(true)", &WheelPowerOn},
    {"MotorManager::Home()", &WheelHome},
    {"HeaterManager::WaitForHeaterToHeatUp(60000)", &HeatersWarmUp},
};
} // namespace

PowerManager* PowerManager::Instance()
{
    return WorkerInstance<PowerManagerTask>(s_Instance);
}

PowerManager* PowerManager::Existing()
{
    return s_Instance.load(std::memory_order_acquire);
}

void PowerManager::SetUsbConnector(UsbConnector connector)
{
    g_UsbConnector.store(connector);
}

void PowerManager::SetCameraStandby(StandbyStep enter, StandbyStep exit)
{
    g_EnterStandby.store(enter);
    g_ExitStandby.store(exit);
}

std::vector<PowerManager::Step> PowerManager::StepsFor(ePowerMode mode)
{
    if (mode == ePowerModeFull)
        return std::vector<Step>(std::begin(FULL_STEPS), std::end(FULL_STEPS));
    // Any mode other than full gets the switch-off steps.
    return std::vector<Step>(std::begin(LOW_STEPS), std::end(LOW_STEPS));
}

uint32_t PowerManager::WatchdogPeriodMs(int64_t seconds)
{
    // Zero is the value that OnRestartTimer takes as "no watchdog", so a zero or negative
    // parameter disables the timed switch.
    if (seconds <= 0)
        return 0;
    // The limit is compared in seconds, before multiplying, so a huge parameter cannot overflow.
    // 2147483 s gives 2147483000 ms, while 2147484 s is held to 2147483647 ms.
    const int64_t ms = seconds > MAX_TIMER_MS / 1000 ? MAX_TIMER_MS : seconds * 1000;
    return static_cast<uint32_t>(ms);
}

PowerManager::PowerManager() : XObject(nullptr), m_WatchDog(new QTimer(this))
{
    // Starting from low makes the first request for full power a real change, so GotoPowerMode
    // runs the full-power steps instead of skipping them.
    PowerState::Set(ePowerModeLow);
    m_WatchDog->setSingleShot(true);
    connect(m_WatchDog, &QTimer::timeout, this, &PowerManager::OnWatchDogTimeout);
    // Queued, so the slot runs in this object's thread whichever thread emits the signal; a QTimer
    // may be started and stopped only in its own thread.
    connect(this, &PowerManager::RestartTimer, this, &PowerManager::OnRestartTimer, Qt::QueuedConnection);
    OperatorTask::SetExecutor(OP_POWER_GOTO, &PowerManager::PowerGoto_Exec);
    // The heaters' readiness follows the mode in force.
    if (HeaterManager* heaters = HeaterManager::Existing())
        connect(this, &PowerManager::PowerModeSwitched, heaters, &HeaterManager::OnPowerModeSwitched);
    // Read once, here: a connector must be registered before the first Instance() to be given this
    // object.
    if (UsbConnector connector = g_UsbConnector.load())
        connector(this);
    Debug(QStringLiteral("PowerManager Init Complete"), INFO_INT);
}

ePowerMode PowerManager::GetPowerMode() const
{
    return PowerState::Current();
}

bool PowerManager::IsUsbVoltageOn()
{
    double volts = 0.0;
    // A negative return counts as no USB voltage, whatever was put in volts.
    return ADCManager::Instance()->GetVoltage(eUsbVbus, 3, &volts) >= 0 && volts > 1.5;
}

void PowerManager::PetWatchDog()
{
    // The timer restarts with the timeout in force. If that is 0 the slot stops the timer, so
    // petting never arms a watchdog that HandleCommStateChange has not set.
    emit RestartTimer();
}

void PowerManager::StartSwitch(ePowerMode mode)
{
    OperatorTask::Instance()->OpStart(OP_POWER_GOTO, static_cast<uint32_t>(mode));
}

void PowerManager::HandleButtonPushed()
{
    if (PowerState::Current() != ePowerModeFull)
        StartSwitch(ePowerModeFull);
}

void PowerManager::HandleCommStateChange(eConnectionState state)
{
    // Cleared first, so that a connection, or a loss of it outside full power, ends with the timer
    // stopped. Only a state other than connected, met at full power, sets a new period.
    m_Timeout.store(0);
    Debug(QStringLiteral("State changed to %1").arg(static_cast<int>(state)), DEBUG_INT);
    if (state == eConnectionStateConnected)
    {
        if (PowerState::Current() != ePowerModeFull)
            StartSwitch(ePowerModeFull);
    }
    else if (PowerState::Current() == ePowerModeFull)
        m_Timeout.store(WatchdogPeriodMs(ParamManager::Instance()->GetInt("POWERDOWNTIMEOUT")));
    const uint32_t timeout = m_Timeout.load();
    Debug(QStringLiteral("Power Manager timer enabled is now set to %1 with timeout of %2")
              .arg(timeout != 0 ? 1 : 0)
              .arg(timeout),
          DEBUG_INT);
    emit RestartTimer();
}

void PowerManager::OnRestartTimer()
{
    // Starting a running timer begins its period again, which is how a pet puts off the expiry.
    const uint32_t timeout = m_Timeout.load();
    if (timeout != 0)
        m_WatchDog->start(static_cast<int>(timeout));
    else
        m_WatchDog->stop();
}

void PowerManager::OnWatchDogTimeout()
{
    StartSwitch(PowerState::Current() == ePowerModeFull ? ePowerModeLow : ePowerModeFull);
}

void PowerManager::GotoPowerMode(ePowerMode powerMode)
{
    const ePowerMode current = PowerState::Current();
    Debug(QStringLiteral("Current power mode now set to %1, changing to %2")
              .arg(static_cast<int>(current))
              .arg(static_cast<int>(powerMode)),
          DEBUG_INT);
    STATUS_T failure = STATUS_OK;
    if (powerMode != current)
    {
        // Recorded before the steps run, so code that asks for the mode during them sees the new
        // one. It is not set back when a step fails.
        PowerState::Set(powerMode);
        for (const Step& step : StepsFor(powerMode))
        {
            try
            {
                step.run();
            }
            catch (STATUS_T status)
            {
                Error(QStringLiteral("Power switch step %1 failed").arg(QLatin1String(step.name)), status,
                      this);
                // The first failure is the one the caller gets; later ones are only logged. If the
                // wheel's power-off and then the lamps fail on the way down, the wheel's status is
                // thrown.
                if (failure == STATUS_OK)
                    failure = status;
                // Going up, the later steps need the failed one; going down,
                // each step switches its own device off, so the lamps and
                // the heaters go out whatever failed before them.
                if (powerMode == ePowerModeFull)
                    break;
            }
        }
        // Reported in every case, so those that follow the mode (the heaters'
        // readiness) see the one in force.
        emit PowerModeSwitched(powerMode);
    }
    // Sent even when the mode was already in force or a step failed, which is why the throw waits
    // until after it.
    DataManager::Instance()->EmitSignalConfigUpdate();
    if (failure != STATUS_OK)
        throw failure;
}

void PowerManager::PowerGoto_Exec(uint32_t processMask)
{
    // The mode arrives as a raw word, so it is checked before the cast: 0 and 1 pass, and 2 or
    // more is refused before anything is switched.
    if (processMask >= 2)
        throw STATUS_BAD_CMD_ARG;
    Instance()->GotoPowerMode(static_cast<ePowerMode>(processMask));
}
