/*
 * Drives a three-element status LED, choosing its colour and mode from the instrument's state and
 * timing its blinks on one worker thread. Change signals reach UpdateLEDs, which asks Rules for an
 * indication and passes a changed one to SetState. A blinking mode lights the LED, notes where the
 * phase began and emits StartBlinking, whose queued slot arms the timer; each timeout of a blink
 * flips the phase and emits it again. A host's choice goes through SetUserState to the same path
 * and stays until ClearUserState, except in low power. The entries are shared between threads
 * under one recursive lock.
 */
#include "LedsUI.h"

#include "HeaterManager.h"
#include "LedsUITask.h"
#include "base/DataManager.h"
#include "base/Debug.h"
#include "base/OperatorTask.h"
#include "base/ParamManager.h"
#include "base/PowerState.h"
#include "base/SystemClock.h"
#include "drivers/BoardPins.h"

#include <QMetaObject>
#include <QThread>

#include <mutex>

std::atomic<LedsUI*> LedsUI::s_Instance{nullptr};

namespace
{
// Guards the shown and host entries: UpdateLEDs and the blink timeouts run on
// the LED thread, the GET answers on the command thread.
std::recursive_mutex g_LedLock;
std::atomic<bool (*)()> g_CalValid{nullptr};
std::atomic<void (*)(LedsUI*)> g_CalStateConnector{nullptr};

const uint32_t* LedPin(eLED_HW led)
{
    // Indexed by eLED_HW, so the pins must stay in the enum's order: red, green, blue.
    static const uint32_t* const LED_HW_GPIO_MAP[NUM_LED_HW] = {&GPIO3_23, &GPIO3_26, &GPIO1_2};
    return LED_HW_GPIO_MAP[led];
}

struct LedStateCrossTable
{
    eLED m_LedID;
    uint32_t m_AvailableStates;
    uint32_t m_NumberOfLeds;
    eLED_HW m_MembraneLeds[NUM_LED_HW];
};
const LedStateCrossTable g_LedStateCrossTable = {
    eLED_Main, 0xFF, 3, {eLED_HW_Main_GREEN, eLED_HW_Main_RED, eLED_HW_Main_BLUE}};

// The elements each colour lights, bit eLED_HW.
uint32_t ElementsOf(eLED_State state)
{
    // One bit per element: red is bit 0 and green bit 1, so yellow gives 3, and
    // SetLedStateHardware tests the same bits.
    constexpr uint32_t R = 1u << eLED_HW_Main_RED, G = 1u << eLED_HW_Main_GREEN, B = 1u << eLED_HW_Main_BLUE;
    switch (state)
    {
    case eLED_StateRed:
        return R;
    case eLED_StateGreen:
        return G;
    case eLED_StateBlue:
        return B;
    case eLED_StateYellow:
        return R | G;
    case eLED_StateMagenta:
        return R | B;
    case eLED_StateCyan:
        return G | B;
    case eLED_StateWhite:
        return R | G | B;
    default:
        return 0;
    }
}

int32_t Truncated(double ms)
{
    // Clamped before the cast, because converting a double outside the int32_t range is undefined;
    // the fraction is dropped, so 333.7 ms becomes 333.
    return static_cast<int32_t>(qBound(0.0, ms, 2147483647.0));
}
} // namespace

LedsUI* LedsUI::Instance()
{
    return WorkerInstance<LedsUITask>(s_Instance);
}

LedsUI* LedsUI::Existing()
{
    return s_Instance.load(std::memory_order_acquire);
}

void LedsUI::SetCalValidCheck(bool (*check)())
{
    g_CalValid.store(check);
}

void LedsUI::SetCalStateConnector(void (*connect)(LedsUI* leds))
{
    g_CalStateConnector.store(connect);
}

LedInputs LedsUI::DefaultInputs()
{
    // Nothing is read here: each function asks its owner only when Rules calls it, so an
    // indication settled early does not touch the later managers.
    LedInputs inputs;
    inputs.lowPower = [] { return PowerState::Current() == ePowerModeLow; };
    inputs.systemStatus = [] { return DataManager::Instance()->SystemStatus(); };
    inputs.operationInProgress = [] { return OperatorTask::Instance()->GetOperationInProgress(); };
    inputs.operationIndication = []
    { return OperatorTask::Instance()->GetCurrentOperationInProgressLED_BlinkingInfo(); };
    inputs.calValid = []
    {
        bool (*check)() = g_CalValid.load();
        return check != nullptr && check();
    };
    inputs.heatersInTolerance = [] { return HeaterManager::Instance()->CheckHeaterTolerances(); };
    inputs.heatersReady = [] { return HeaterManager::Instance()->ReadyStatus(); };
    return inputs;
}

LedsUI::Indication LedsUI::Rules(const LedInputs& inputs, bool isUser, const LedEntry& user)
{
    // The first rule that matches wins, so the order is the priority: low power overrides even a
    // host's setting, a bad system status hides a running operation, and the heaters count only
    // when the calibration is not valid.
    const bool lowPower = inputs.lowPower();
    if (isUser && !lowPower)
        return {false, user.m_LedState, user.m_Blinker.ledMode};
    if (lowPower)
        return {false, eLED_StateBlue, eLED_ModePulsing};
    if (inputs.systemStatus() != STATUS_OK)
        return {false, eLED_StateRed, eLED_ModeBlinking};
    if (inputs.operationInProgress())
    {
        const LedBlinkInfo info = inputs.operationIndication();
        return {false, info.state, info.mode};
    }
    if (inputs.calValid())
        return {false, eLED_StateGreen, eLED_ModeSolid};
    if (inputs.heatersInTolerance())
        return {false, eLED_StateRed, eLED_ModeSolid};
    // Still warming up since the switch to full power: left as it is.
    if (!inputs.heatersReady())
        return {true, eLED_StateOff, eLED_ModeSolid};
    return {false, eLED_StateRed, eLED_ModeBlinking};
}

LedsUI::LedsUI() : XObject(nullptr)
{
    // An element that fails to initialise is logged and construction goes on; SetLEDHW later
    // throws for it.
    for (int i = 0; i < NUM_LED_HW; ++i)
        if (m_LEDS_HW[i].Init(*LedPin(static_cast<eLED_HW>(i))) < 0)
            Error(QStringLiteral("Couldn't initialize LED_HW %1").arg(i), STATUS_FAILED_TO_INIT, this);
    LedEntry entry;
    m_Leds.insert(eLED_Main, entry);
    m_LedsUser.insert(eLED_Main, entry);
    try
    {
        // Written straight to the elements, since SetState stops the timer and that does not exist
        // yet.
        SetLedStateHardware(eLED_Main, eLED_StateOff);
    }
    catch (STATUS_T status)
    {
        Error(QStringLiteral("Couldn't Set LED %1").arg(0), status, this);
    }
    m_LedTimer = new InstrumentTimer(this);
}

void LedsUI::Connect()
{
    connect(DataManager::Instance(), &DataManager::SignalConfigUpdate, this, &LedsUI::OnConfigUpdate);
    connect(OperatorTask::Instance(), &OperatorTask::SignalOpStart, this, &LedsUI::OnConfigUpdate);
    connect(OperatorTask::Instance(), &OperatorTask::SignalOpComplete, this, &LedsUI::OnConfigUpdate);
    if (void (*connectCalState)(LedsUI*) = g_CalStateConnector.load())
        connectCalState(this);
    Debug(QStringLiteral("LEDS UI Init Complete"), DEBUG_INT);
    connect(m_LedTimer, &InstrumentTimer::timeout, this, [this] { OnBlinkTimeout(eLED_Main); });
    // Queued, so the timer is armed on the LED thread from its event loop, not inside the emitting
    // call, which still holds the lock.
    connect(this, &LedsUI::StartBlinking, this, &LedsUI::OnStartBlinking, Qt::QueuedConnection);
    try
    {
        SetState(eLED_Main, eLED_StateBlue, eLED_ModePulsing);
    }
    catch (STATUS_T status)
    {
        Error(QStringLiteral("Couldn't Set Main LED To Yellow %1").arg(status), status, this);
    }
    Debug(QStringLiteral("Leds Init Complete"), DEBUG_INT);
}

void LedsUI::SetLEDHW(eLED_HW led, bool isLedOn)
{
    if (led < 0 || led >= NUM_LED_HW || !m_LEDS_HW[led].IsInitialized() ||
        m_LEDS_HW[led].SetEnabled(isLedOn) < 0)
        throw STATUS_LED_CONTROL_FAILURE;
}

void LedsUI::SetLedStateHardware(eLED ledID, eLED_State ledState)
{
    if (ledID != g_LedStateCrossTable.m_LedID)
        return;
    const uint32_t lit = ElementsOf(ledState);
    for (uint32_t i = 0; i < g_LedStateCrossTable.m_NumberOfLeds; ++i)
    {
        const eLED_HW element = g_LedStateCrossTable.m_MembraneLeds[i];
        // Every element is written, the unlit ones too, so nothing of the previous colour remains;
        // a throw here leaves the later elements as they were.
        SetLEDHW(element, (lit & (1u << element)) != 0);
    }
}

void LedsUI::SetState(eLED ledID, eLED_State ledState, eLED_Mode mode)
{
    // Duty cycles are stored in thousandths: 250 becomes a lit share of 0.25. Both blinking modes
    // share one path and differ in the parameters read.
    if (mode == eLED_ModeBlinking)
        SetStateBlinking(ledID, ledState, mode,
                         static_cast<uint32_t>(ParamManager::Instance()->GetInt("LEDBLINKPERIODMS")),
                         ParamManager::Instance()->GetInt("LEDBLINKDUTYCYCLE") / 1000.0);
    else if (mode == eLED_ModePulsing)
        SetStateBlinking(ledID, ledState, mode,
                         static_cast<uint32_t>(ParamManager::Instance()->GetInt("LEDPULSEPERIODMS")),
                         ParamManager::Instance()->GetInt("LEDPULSEDUTYCYCLE") / 1000.0);
    else
    {
        std::lock_guard<std::recursive_mutex> lock(g_LedLock);
        auto entry = m_Leds.find(ledID);
        if (entry == m_Leds.end())
            throw STATUS_BAD_CMD_ARG;
        entry->m_LedState = ledState;
        entry->m_Blinker.ledMode = eLED_ModeSolid;
        // The entry is already solid when the timer stops, so a timeout or a queued StartBlinking
        // still on its way only rewrites this colour.
        m_LedTimer->Stop();
        SetLedStateHardware(ledID, ledState);
    }
}

void LedsUI::SetStateBlinking(eLED ledID, eLED_State ledState, eLED_Mode mode, uint32_t blinkPeriod_ms,
                              double blinkDutyCycle)
{
    std::lock_guard<std::recursive_mutex> lock(g_LedLock);
    // The solid call checks the LED, stops the old timer and lights the colour; it also resets the
    // mode to solid, so the blinker is filled in after it.
    SetState(ledID, ledState, eLED_ModeSolid);
    LedBlinker& blinker = m_Leds[ledID].m_Blinker;
    blinker.dutyCycle = blinkDutyCycle;
    blinker.ledMode = mode;
    blinker.period_ms = blinkPeriod_ms;
    blinker.currentState = true;
    m_PhaseStartUs = SystemClock::InstrumentUs();
    // The blink starts lit: a period of 1000 ms with a duty cycle of 0.25 arms the timer for 250
    // ms.
    emit StartBlinking(ledID, Truncated(blinkPeriod_ms * blinkDutyCycle));
}

void LedsUI::OnLedThread(const std::function<void()>& change)
{
    // A blocking queued call to the own thread would deadlock. From another thread the caller must
    // not hold g_LedLock, which the change needs while the caller waits.
    if (QThread::currentThread() == thread())
    {
        change();
        return;
    }
    STATUS_T failure = STATUS_OK;
    bool failed = false;
    QMetaObject::invokeMethod(
        this,
        [&]
        {
            // An exception must not escape into Qt's event loop, so the status is carried back in
            // locals, which outlive the call because the caller blocks.
            try
            {
                change();
            }
            catch (STATUS_T status)
            {
                failed = true;
                failure = status;
            }
        },
        Qt::BlockingQueuedConnection);
    if (failed)
        throw failure;
}

void LedsUI::SetUserState(eLED ledID, eLED_State ledState, eLED_Mode mode)
{
    OnLedThread(
        [=]
        {
            std::lock_guard<std::recursive_mutex> lock(g_LedLock);
            m_bIsUser.store(true);
            // Kept apart from the shown entry, so Rules can bring the host's setting back after
            // low power has covered it.
            LedEntry& user = m_LedsUser[ledID];
            user.m_LedID = ledID;
            user.m_LedState = ledState;
            user.m_Blinker.ledMode = mode;
            SetState(ledID, ledState, mode);
        });
}

void LedsUI::ClearUserState()
{
    OnLedThread(
        [this]
        {
            // Cleared before the recompute, or Rules would choose the host's setting again.
            m_bIsUser.store(false);
            UpdateLEDs();
        });
}

LedEntry LedsUI::Entry(eLED ledID) const
{
    std::lock_guard<std::recursive_mutex> lock(g_LedLock);
    const auto entry = m_Leds.constFind(ledID);
    if (entry == m_Leds.constEnd())
        throw STATUS_BAD_CMD_ARG;
    return *entry;
}

eLED_State LedsUI::GetState(eLED ledID) const
{
    return Entry(ledID).m_LedState;
}

eLED_Mode LedsUI::GetMode(eLED ledID) const
{
    return Entry(ledID).m_Blinker.ledMode;
}

void LedsUI::UpdateLEDs()
{
    try
    {
        // The state is read without the lock (the readers may start their
        // managers); the change is made under it.
        LedEntry user;
        {
            std::lock_guard<std::recursive_mutex> lock(g_LedLock);
            user = m_LedsUser.value(eLED_Main);
        }
        const Indication next = Rules(DefaultInputs(), m_bIsUser.load(), user);
        std::lock_guard<std::recursive_mutex> lock(g_LedLock);
        const LedEntry shown = m_Leds.value(eLED_Main);
        // An indication already shown keeps its phase: a recompute does not
        // stretch the lit time of a blink.
        if (!next.keep && (shown.m_LedState != next.state || shown.m_Blinker.ledMode != next.mode))
            SetState(eLED_Main, next.state, next.mode);
    }
    catch (STATUS_T)
    {
        // The LED keeps what it showed.
    }
}

void LedsUI::OnConfigUpdate()
{
    UpdateLEDs();
}

void LedsUI::OnBlinkTimeout(int32_t ledID)
{
    std::lock_guard<std::recursive_mutex> lock(g_LedLock);
    auto entry = m_Leds.find(static_cast<eLED>(ledID));
    if (entry == m_Leds.end())
        return;
    try
    {
        LedBlinker& blinker = entry->m_Blinker;
        if (blinker.ledMode == eLED_ModeSolid)
        {
            SetLedStateHardware(entry->m_LedID, entry->m_LedState);
            return;
        }
        blinker.currentState = !blinker.currentState;
        m_PhaseStartUs = m_LedTimer->DueUs();
        SetLedStateHardware(entry->m_LedID, blinker.currentState ? entry->m_LedState : eLED_StateOff);
        const double lit = blinker.period_ms * blinker.dutyCycle;
        // Lit and dark phases add up to the period: with 1000 ms and 0.25 the dark one lasts 750
        // ms.
        emit StartBlinking(entry->m_LedID, Truncated(blinker.currentState ? lit : blinker.period_ms - lit));
    }
    catch (STATUS_T status)
    {
        Error(QStringLiteral("Couldn't Set LED %1").arg(ledID), status, this);
    }
}

void LedsUI::OnStartBlinking(eLED ledID, int32_t timeout_ms)
{
    if (ledID != eLED_Main)
        return;
    // Widened before multiplying: above 2147483 ms the microseconds no longer fit in 32 bits.
    const int64_t phaseUs = static_cast<int64_t>(timeout_ms) * 1000;
    int64_t edgeUs = m_PhaseStartUs + phaseUs;
    // An edge served more than a phase late is not made up for by a burst.
    const int64_t now = SystemClock::InstrumentUs();
    // A 250 ms phase begun at 10.0 s ends at 10.25 s; served at 10.4 s, the next edge moves to
    // 10.65 s.
    if (edgeUs <= now)
        edgeUs = now + phaseUs;
    m_LedTimer->StartAt(edgeUs);
}
