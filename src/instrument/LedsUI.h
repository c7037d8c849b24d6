#pragma once

// The status LED: mixes the eight colours from its three elements, blinks and
// pulses them with a single-shot timer on the instrument's clock on the LED
// thread, and recomputes the
// indication from the instrument's state (UpdateLEDs) unless a host has set
// one. Changes asked for from other threads are queued to the LED thread.

#include "base/Instrument.h"
#include "base/InstrumentTimer.h"
#include "base/StatusCodes.h"
#include "base/XObject.h"
#include "hardware/LED.h"

#include <QMap>

#include <atomic>
#include <functional>

enum eLED_HW : int32_t
{
    eLED_HW_Main_RED = 0,
    eLED_HW_Main_GREEN = 1,
    eLED_HW_Main_BLUE = 2,
    NUM_LED_HW = 3,
};

struct LedBlinker
{
    eLED_Mode ledMode = eLED_ModeSolid;
    bool currentState = false; // lit phase
    uint32_t period_ms = 0;
    double dutyCycle = 0.0; // lit share of a period
};

struct LedEntry
{
    eLED m_LedID = eLED_Main;
    eLED_State m_LedState = eLED_StateOff;
    LedBlinker m_Blinker;
};
Q_DECLARE_METATYPE(LedEntry)

typedef QMap<eLED, LedEntry> LedList;

// What the rules of UpdateLEDs read from the instrument, one function each so
// that start-up fills in the owners as they exist.
struct LedInputs
{
    std::function<bool()> lowPower;
    std::function<STATUS_T()> systemStatus;
    std::function<bool()> operationInProgress;
    std::function<LedBlinkInfo()> operationIndication;
    std::function<bool()> calValid;
    std::function<bool()> heatersInTolerance;
    std::function<bool()> heatersReady;
};

class LedsUI : public XObject
{
    Q_OBJECT

public:
    static LedsUI* Instance();
    static LedsUI* Existing();

    // Registration point: whether the calibration is valid. Until it is
    // filled the calibration reads as not valid.
    static void SetCalValidCheck(bool (*check)());
    // Registration point: connects the calibration state's change signal to
    // OnConfigUpdate, called once as the LED's thread wires its sources.
    static void SetCalStateConnector(void (*connect)(LedsUI* leds));

    // The indication the rules give for the instrument's state; `keep` when
    // the LED is to be left as it is.
    struct Indication
    {
        bool keep;
        eLED_State state;
        eLED_Mode mode;
    };
    static Indication Rules(const LedInputs& inputs, bool isUser, const LedEntry& user);

    void SetLEDHW(eLED_HW led, bool isLedOn);
    void SetLedStateHardware(eLED ledID, eLED_State ledState);
    void SetState(eLED ledID, eLED_State ledState, eLED_Mode mode);
    void SetStateBlinking(eLED ledID, eLED_State ledState, eLED_Mode mode, uint32_t blinkPeriod_ms,
                          double blinkDutyCycle);
    // From any thread: run on the LED thread; a status thrown there comes back.
    void SetUserState(eLED ledID, eLED_State ledState, eLED_Mode mode);
    void ClearUserState();
    eLED_State GetState(eLED ledID) const;
    eLED_Mode GetMode(eLED ledID) const;
    void UpdateLEDs();

    static LedInputs DefaultInputs();

signals:
    void StartBlinking(eLED ledID, int32_t timeout_ms);

public slots:
    void OnConfigUpdate();
    void OnBlinkTimeout(int32_t ledID);
    void OnStartBlinking(eLED ledID, int32_t timeout_ms);

private:
    friend class LedsUITask;
    LedsUI();
    void Connect();
    // Runs `change` on the LED thread, waiting for it; its status is rethrown.
    void OnLedThread(const std::function<void()>& change);
    LedEntry Entry(eLED ledID) const;

    static std::atomic<LedsUI*> s_Instance;

    LED m_LEDS_HW[NUM_LED_HW];
    LedList m_Leds;
    LedList m_LedsUser;
    InstrumentTimer* m_LedTimer = nullptr;
    // Where the blink phase shown began on the instrument's clock: the next
    // edge is a phase after it, so edges served late do not add up.
    int64_t m_PhaseStartUs = 0;
    std::atomic<bool> m_bIsUser{false};
};
