#pragma once

// The three illuminator heaters behind their common enable line (GPIO4_15,
// active low) and their control loop: a once-a-second tick on the main
// thread reads the temperatures and sets each heater to full, approach,
// steady or no power against the set point, watches for over- and
// under-heating and tells the rest of the system whether the heaters are in
// tolerance. Commands, operations and the status LED call in from their own
// threads: what they read is a single word each (atomics), and one lock
// keeps each heater's read-modify-write of its PWM channel whole, so the tick
// and the heat-up wait never interleave inside one.

#include "base/Instrument.h"
#include "base/InstrumentTimer.h"
#include "base/XObject.h"
#include "drivers/GPIO.h"
#include "hardware/Heater.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class HeaterManager : public XObject
{
    Q_OBJECT

public:
    static constexpr uint32_t HEATER_CHIP_NUMBER[NUM_HEATERS] = {1, 0, 2};
    static constexpr uint32_t NANO_SECONDS_IN_SECOND = 1000000000;
    // The mark of a record without readings.
    static constexpr double NO_MIN_TEMPERATURE = 999.99;
    static constexpr double NO_MAX_TEMPERATURE = 0.0;

    // Built on the main thread at start-up, never destroyed.
    static HeaterManager* Instance();
    static HeaterManager* Existing();

    // STATUS_HEATER_CONTROL_FAILURE unless 0 to 2 and initialised / all three initialised.
    void ValidateHeaterNum(int32_t heater);
    void ValidateHeaters();

    // Each validates and throws STATUS_HEATER_CONTROL_FAILURE when the channel fails.
    void SetDutyCycle(int32_t heater, double percent);
    double GetDutyCycle(int32_t heater);
    void SetPeriod_ns(int32_t heater, uint32_t period_ns);
    uint32_t GetPeriod_ns(int32_t heater);
    void SetEnabled(int32_t heater, bool enabled);
    bool GetEnabled(int32_t heater);
    // 0 Hz gives a period of one second.
    void SetFrequencyHz(int32_t heater, uint32_t freq);
    uint32_t GetFrequencyHz(int32_t heater);

    // 0 powers the heaters, 1 cuts them; the getter answers the value last written.
    void SetEnabledPin(bool enabled);
    bool GetEnabledPin() const { return m_EnabledPin.load(); }
    void SetAllEnabled(bool enabled);

    void SetAutoEnableState(bool enableFlag);
    bool GetAutoEnableState() const { return m_AutoEnabled.load(); }
    void SetSteadyPercent(uint32_t percent);
    uint32_t GetSteadyPercent() const { return m_SteadyPercent.load(); }
    void SetApproachPercent(uint32_t percent);
    uint32_t GetApproachPercent() const { return m_ApproachPercent.load(); }
    // Truncated to whole degrees.
    void SetApproachGap(double gap);
    double GetApproachGap() const { return m_ApproachGap.load(); }

    // The recorded extremes of a heater's illuminator and of the instrument.
    // Getters check only the index (STATUS_HEATER_CONTROL_FAILURE outside 0 to 2).
    HeaterState GetCurrentState(int32_t heater);
    double GetMinTemperature(int32_t heater);
    double GetMaxTemperature(int32_t heater);
    void SetMinTemperature(int32_t heater, double value);
    void SetMaxTemperature(int32_t heater, double value);
    // One heater, or all three for eHeaterAll.
    void ResetMinMaxTemperatures(int32_t heaterID);
    double GetInstrumentMinTemperature() const { return m_InstrumentMinTemperature.load(); }
    double GetInstrumentMaxTemperature() const { return m_InstrumentMaxTemperature.load(); }
    void ResetInstrumentMinMaxTemperatures();
    void SetInstrumentMinTemperature(double value) { m_InstrumentMinTemperature.store(value); }
    void SetInstrumentMaxTemperature(double value) { m_InstrumentMaxTemperature.store(value); }

    // Regulation on, the enable line low, monitoring on, every heater back to
    // power-up; (re)starts the tick through StartTimer from any thread.
    void Init();
    // Every duty to 0, then every lamp off, each tried on its own; logs
    // "Heaters shut down". Never throws. Regulation and the enable line stay.
    void ShutDown();
    bool CheckHeaterTolerances();
    // All three strictly within `tolerance` whole degrees of the set point.
    static bool WithinTolerance(double setPoint, int32_t tolerance, const double* temperatures);
    // Blocks until all three illuminators are near the set point, or
    // `timeout_ms` of instrument time passed (false); false at once after a
    // failed reading, which shuts the heaters down.
    bool WaitForHeaterToHeatUp(uint32_t timeout_ms);
    bool ReadyStatus() const { return m_Ready.load(); }
    bool InTolerance() const { return m_InTolerance.load(); }

    // The process's end (on the main thread): the tick stops, regulation off,
    // every duty 0 and the enable line high.
    void PowerOff();

signals:
    void StartTimer(int32_t ms);

public slots:
    // The control tick's work, every second of instrument time.
    void OnTimer();
    void OnPowerModeSwitched(ePowerMode mode);

private:
    HeaterManager();

    void CheckIndex(int32_t heater) const;
    // Runs one Heater operation under the PWM lock; a negative result throws.
    template <typename Operation> void Channel(int32_t heater, Operation&& operation);
    void WriteEnabledPin(bool level);
    void CountTicks(int32_t heater, std::atomic<uint32_t>& counter, uint32_t limit, const char* message);
    void Regulate();
    double SetPoint() const;
    // Every duty 0 and every lamp off, each tried whichever fails; the
    // heaters' states read HEATER_DISABLED until the regulation sets them.
    void SwitchOff();
    // A failed reading: regulation off, the heaters off, and one record of
    // the fault until a reading succeeds.
    void TemperaturesUnreadable();
    // The instrument's and the illuminators' temperatures of one reading.
    void StoreTemperatures(const double* temperatures);

    // The control tick, on the instrument's clock.
    InstrumentTimer m_Timer;
    Heater m_Heaters[NUM_HEATERS];
    GPIO m_GPIO_EnHeater;
    std::mutex m_PwmMutex;
    std::atomic<bool> m_EnabledPin{true};
    std::atomic<bool> m_AutoEnabled{false};
    std::atomic<uint32_t> m_SteadyPercent{0};
    std::atomic<uint32_t> m_ApproachPercent{0};
    std::atomic<uint32_t> m_ApproachGap{0};
    std::atomic<HeaterState> m_CurrentState[NUM_HEATERS];
    std::atomic<bool> m_PowerUpFlag[NUM_HEATERS];
    std::atomic<double> m_Temperature[NUM_HEATERS];
    std::atomic<double> m_MinTemperature[NUM_HEATERS];
    std::atomic<double> m_MaxTemperature[NUM_HEATERS];
    std::atomic<uint32_t> m_OverheatedTimer[NUM_HEATERS];
    std::atomic<uint32_t> m_UnderheatedTimer[NUM_HEATERS];
    std::atomic<bool> m_ShutDownFlag{false};
    // The temperatures could not be read since the fault was recorded.
    std::atomic<bool> m_ReadFault{false};
    std::atomic<double> m_InstrumentTemperature{0.0};
    std::atomic<double> m_InstrumentMinTemperature{NO_MIN_TEMPERATURE};
    std::atomic<double> m_InstrumentMaxTemperature{NO_MAX_TEMPERATURE};
    std::atomic<bool> m_InTolerance{false};
    std::atomic<ePowerMode> m_PowerMode{ePowerModeLow};
    std::atomic<bool> m_Ready{false};
    // The supply test runs on the first tick of the process only.
    bool m_SupplyTested = false;
};
