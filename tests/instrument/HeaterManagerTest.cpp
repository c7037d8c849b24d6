// The heater control loop against the simulated thermal model: each tick is
// called directly, the duty cycles are read back from the PWM chips.
#include "ThermalFixture.h"

#include "base/ParamManager.h"
#include "base/SystemClock.h"
#include "firmware/StartUpSteps.h"
#include "instrument/HeaterManager.h"
#include "instrument/IlluminatorManager.h"
#include "sim/board/chips/SimLamps.h"
#include "support/StatusOf.h"

#include <QCoreApplication>

#include <cerrno>
#include <chrono>
#include <thread>

class HeaterManagerTest : public ThermalFixture
{
protected:
    static HeaterManager* Heaters() { return HeaterManager::Instance(); }
    static void Tick() { Heaters()->OnTimer(); }
    // Ticks once per second of instrument time.
    static void TickAfterOneSecond()
    {
        SystemClock::SleepInstrumentUs(1000000);
        Tick();
    }
    static void ExpectStates(HeaterState h1, HeaterState h2, HeaterState h3)
    {
        EXPECT_EQ(Heaters()->GetCurrentState(HEATER_1), h1);
        EXPECT_EQ(Heaters()->GetCurrentState(HEATER_2), h2);
        EXPECT_EQ(Heaters()->GetCurrentState(HEATER_3), h3);
    }
    // Lamps whose enable line the firmware drives high.
    int LampsLit()
    {
        int lit = 0;
        for (uint32_t pin : SimLamps::ENABLE_PINS)
            lit += World().PinIsOutput(pin) && World().PinLevel(pin) ? 1 : 0;
        return lit;
    }
    static void ExpectDuties(uint64_t h1, uint64_t h2, uint64_t h3)
    {
        EXPECT_EQ(Duty(HEATER_1), h1);
        EXPECT_EQ(Duty(HEATER_2), h2);
        EXPECT_EQ(Duty(HEATER_3), h3);
    }
};

TEST_F(HeaterManagerTest, RegulationFollowsTheTruncatedDegree)
{
    // Set point 48 C, gap 2, approach 50 %, steady 16 % (the defaults).
    const struct
    {
        double celsius;
        HeaterState state;
        uint64_t duty;
    } cases[] = {
        {45.9, HEATER_FULL_POWER, 100000}, {47.5, HEATER_HALF_POWER, 50000},
        {48.7, HEATER_STEADY, 16000},      {46.0, HEATER_HALF_POWER, 50000},
        {49.2, HEATER_OVERHEATED, 0},      {30.0, HEATER_FULL_POWER, 100000},
    };
    for (size_t k = 0; k + 2 < sizeof(cases) / sizeof(cases[0]); k += 3)
    {
        HoldAll(cases[k].celsius, cases[k + 1].celsius, cases[k + 2].celsius);
        Tick();
        ExpectStates(cases[k].state, cases[k + 1].state, cases[k + 2].state);
        ExpectDuties(cases[k].duty, cases[k + 1].duty, cases[k + 2].duty);
    }
}

TEST_F(HeaterManagerTest, ApproachGapParameterCountsWholeDegrees)
{
    ParamManager::Instance()->SetInt(QStringLiteral("HEATERAPPROACHGAP"), 29);
    EXPECT_EQ(Heaters()->GetApproachGap(), 2.0);
    // 45 C lies below 48 - 2: full power (a gap of 2.9 would give approach power).
    HoldAll(45.5, 46.2, 48.1);
    Tick();
    ExpectStates(HEATER_FULL_POWER, HEATER_HALF_POWER, HEATER_STEADY);
}

TEST_F(HeaterManagerTest, FailedSupplyTestStopsRegulationOnce)
{
    Force("POWER12", 13.0);
    HoldAll(45.0, 45.0, 45.0);
    for (int n = 0; n < NUM_HEATERS; ++n)
        Heaters()->SetDutyCycle(n, 40);
    IlluminatorManager::Instance()->SetAllEnabled(true);
    Tick();
    ExpectDuties(0, 0, 0);
    EXPECT_EQ(LampsLit(), 0);
    EXPECT_EQ(Errors("12 Volt power supply failed. Voltage = 12.998"), 1);
    EXPECT_EQ(Errors("Power source or power regulator is out of tolerance."), 1);
    Tick();
    ExpectDuties(0, 0, 0);

    // A later start regulates again and does not test the supplies again.
    Heaters()->Init();
    Tick();
    ExpectDuties(100000, 100000, 100000);
    EXPECT_EQ(Errors("12 Volt power supply failed"), 1);
}

TEST_F(HeaterManagerTest, CutOutAboveFiftyOneOnceTheSetPointWasReached)
{
    // While still powering up, 52 C is only too hot.
    HoldAll(48.2, 52.0, 48.2);
    Tick();
    ExpectStates(HEATER_STEADY, HEATER_OVERHEATED, HEATER_STEADY);
    EXPECT_EQ(Errors("maximum temperature"), 0);

    HoldAll(48.2, 48.2, 48.2);
    Tick();
    IlluminatorManager::Instance()->SetAllEnabled(true);
    ASSERT_TRUE(LampsLit());
    Hold(2, 52.0);
    Tick();
    // Heater 1 was zeroed by the shutdown after its turn; heater 3 comes after it.
    ExpectDuties(0, 0, 16000);
    EXPECT_EQ(LampsLit(), 0);
    EXPECT_EQ(Errors("Illuminator 2 reached maximum temperature and shut down"), 1);
    EXPECT_EQ(LogLines("Heaters shut down"), 1);

    Tick();
    ExpectDuties(16000, 0, 16000);
    EXPECT_EQ(LogLines("Illuminator 2 reached maximum temperature and shut down"), 1);

    // Once all three are steady again, a new episode shuts down again.
    Hold(2, 48.2);
    Tick();
    Tick();
    Hold(2, 52.0);
    Tick();
    ExpectDuties(0, 0, 16000);
    EXPECT_EQ(LogLines("Illuminator 2 reached maximum temperature and shut down"), 2);
}

TEST_F(HeaterManagerTest, ShutDownZeroesEveryHeaterWhenOneFails)
{
    for (int n = 0; n < NUM_HEATERS; ++n)
        Heaters()->SetDutyCycle(n, 30);
    IlluminatorManager::Instance()->SetAllEnabled(true);
    // Heater 2's chip refuses every write, and lamp 1's enable line too.
    World().SetFault(QStringLiteral("pwmchip0"), Failing(EIO));
    World().SetFault(QStringLiteral("gpio91"), Failing(EIO));
    EXPECT_EQ(StatusOf([] { Heaters()->ShutDown(); }), STATUS_OK);
    ExpectDuties(0, 30000, 0);
    EXPECT_EQ(LampsLit(), 1);
    EXPECT_EQ(Errors("Heaters shut down"), 1);

    // And a tick that fails on it shuts down without letting the status out.
    HoldAll(45.0, 45.0, 45.0);
    EXPECT_EQ(StatusOf([] { Tick(); }), STATUS_OK);
    EXPECT_EQ(Errors("Unable to read heater temperatures."), 1);
    EXPECT_EQ(LogLines("Heaters shut down"), 2);
    ExpectDuties(0, 30000, 0);
}

TEST(HeaterTolerance, IsStrictAroundTheSetPoint)
{
    const struct
    {
        double t1, t2, t3;
        bool in;
    } cases[] = {
        {45.1, 48.0, 50.9, true},
        {45.0, 48.0, 48.0, false},
        {48.0, 51.0, 48.0, false},
        {47.0, 47.0, 44.99, false},
    };
    for (const auto& c : cases)
    {
        const double temperatures[] = {c.t1, c.t2, c.t3};
        EXPECT_EQ(HeaterManager::WithinTolerance(48.0, 3, temperatures), c.in) << c.t1 << " " << c.t3;
    }
}

TEST_F(HeaterManagerTest, ReadyOnceInToleranceInFullPowerOnly)
{
    HoldAll(46.5, 48.0, 50.5);
    Tick();
    EXPECT_FALSE(Heaters()->ReadyStatus());
    Heaters()->OnPowerModeSwitched(ePowerModeFull);
    Tick();
    EXPECT_TRUE(Heaters()->ReadyStatus());
    EXPECT_TRUE(Heaters()->InTolerance());

    Hold(3, 52.0);
    Tick();
    EXPECT_FALSE(Heaters()->CheckHeaterTolerances());
    EXPECT_TRUE(Heaters()->ReadyStatus());
    ParamManager::Instance()->SetInt(QStringLiteral("DISABLEHEATERTOL"), 1);
    EXPECT_TRUE(Heaters()->CheckHeaterTolerances());

    Heaters()->OnPowerModeSwitched(ePowerModeLow);
    Tick();
    EXPECT_FALSE(Heaters()->ReadyStatus());
}

TEST_F(HeaterManagerTest, RecordsStartAtTheSetPoint)
{
    HoldAll(45.0, 45.0, 45.0);
    Tick();
    EXPECT_EQ(Heaters()->GetMinTemperature(HEATER_2), HeaterManager::NO_MIN_TEMPERATURE);
    EXPECT_EQ(Heaters()->GetInstrumentMaxTemperature(), HeaterManager::NO_MAX_TEMPERATURE);
    // The tick that reaches the set point ends the power-up; the next one records.
    HoldAll(45.0, 48.3, 45.0);
    Tick();
    Tick();
    Hold(2, 49.6);
    Tick();
    EXPECT_NEAR(Heaters()->GetMinTemperature(HEATER_2), 48.3, CURVE_TOLERANCE_C);
    EXPECT_NEAR(Heaters()->GetMaxTemperature(HEATER_2), 49.6, CURVE_TOLERANCE_C);
    EXPECT_EQ(Heaters()->GetMinTemperature(HEATER_1), HeaterManager::NO_MIN_TEMPERATURE);
    EXPECT_NEAR(Heaters()->GetInstrumentMinTemperature(), Thermal().Ambient(), 0.05);
    Heaters()->ResetMinMaxTemperatures(eHeaterAll);
    EXPECT_EQ(Heaters()->GetMinTemperature(HEATER_2), HeaterManager::NO_MIN_TEMPERATURE);
    EXPECT_EQ(Heaters()->GetMaxTemperature(HEATER_2), HeaterManager::NO_MAX_TEMPERATURE);
}

TEST_F(HeaterManagerTest, ColdStartHeatsUpThenApproachesAndHolds)
{
    World().SetTimeScale(50);
    ApplyThermal(QJsonObject{{"cold_start", true}});
    HeaterManager* heaters = Heaters();
    const uint64_t seq = World().LastTraceSeq();
    ASSERT_TRUE(heaters->WaitForHeaterToHeatUp(60000));
    for (int lamp = 1; lamp <= 3; ++lamp)
    {
        EXPECT_GE(Thermal().Temperature(lamp), 46.0 - CURVE_TOLERANCE_C) << lamp;
        EXPECT_LT(Thermal().Temperature(lamp), 49.0) << lamp;
    }
    // Full power, then the steady duty cycle: a duty is written only when it changes.
    int dutyWrites = 0;
    for (const SimTraceEvent& event : World().TraceSince(seq, QStringLiteral("pwm")))
        dutyWrites += event.data.value("attribute").toString() == QLatin1String("duty_cycle") ? 1 : 0;
    EXPECT_LE(dutyWrites, 2 * NUM_HEATERS);

    Tick();
    ExpectStates(HEATER_HALF_POWER, HEATER_HALF_POWER, HEATER_HALF_POWER);
    for (int k = 0; k < 20 && heaters->GetCurrentState(HEATER_3) != HEATER_STEADY; ++k)
        TickAfterOneSecond();
    for (int k = 0; k < 30; ++k)
        TickAfterOneSecond();
    ExpectStates(HEATER_STEADY, HEATER_STEADY, HEATER_STEADY);
    ExpectDuties(16000, 16000, 16000);
}

TEST_F(HeaterManagerTest, HeatUpThatCannotReadShutsDownOnce)
{
    World().SetFault(QStringLiteral("spidev0.0"), Failing(EIO));
    EXPECT_FALSE(Heaters()->WaitForHeaterToHeatUp(60000));
    EXPECT_EQ(Errors("Unable to read heater temperatures."), 1);
    EXPECT_EQ(LogLines("Heaters shut down"), 1);
    ExpectDuties(0, 0, 0);
}

TEST_F(HeaterManagerTest, HeatUpOfLampsThatStayColdTimesOutAtFullPower)
{
    World().SetTimeScale(100);
    HoldAll(30.0, 30.0, 30.0);
    const int64_t start = SystemClock::InstrumentUs();
    EXPECT_FALSE(Heaters()->WaitForHeaterToHeatUp(3000));
    EXPECT_GE(SystemClock::InstrumentUs() - start, 3000000);
    ExpectDuties(100000, 100000, 100000);
}

TEST_F(HeaterManagerTest, ManualAccessIsValidated)
{
    HeaterManager* heaters = Heaters();
    heaters->SetFrequencyHz(HEATER_2, 10000);
    EXPECT_EQ(heaters->GetFrequencyHz(HEATER_2), 10000u);
    EXPECT_EQ(SimBoard::Pwm().State(0).period, 100000u);
    heaters->SetFrequencyHz(HEATER_2, 0);
    EXPECT_EQ(SimBoard::Pwm().State(0).period, 1000000000u);
    EXPECT_EQ(StatusOf([&] { heaters->SetDutyCycle(3, 10); }), STATUS_HEATER_CONTROL_FAILURE);
    EXPECT_EQ(StatusOf([&] { heaters->GetCurrentState(-1); }), STATUS_HEATER_CONTROL_FAILURE);
    World().SetFault(QStringLiteral("pwmchip2"), Failing(EIO, 0, 1));
    EXPECT_EQ(StatusOf([&] { heaters->SetDutyCycle(HEATER_3, 10); }), STATUS_HEATER_CONTROL_FAILURE);
    heaters->SetEnabledPin(true);
    EXPECT_TRUE(World().PinLevel(111));
    EXPECT_TRUE(heaters->GetEnabledPin());
}

TEST_F(HeaterManagerTest, HeaterMissingAtConstructionIsReportedAndRefused)
{
    World().SetFault(QStringLiteral("pwmchip2"), Absent());
    HeaterManager* heaters = Heaters();
    EXPECT_EQ(Errors("Heater 2 (chip 2) did not successfully initialize"), 1);
    World().ClearFaults();
    EXPECT_EQ(StatusOf([&] { heaters->GetDutyCycle(HEATER_3); }), STATUS_HEATER_CONTROL_FAILURE);
    EXPECT_EQ(StatusOf([&] { heaters->SetAllEnabled(true); }), STATUS_HEATER_CONTROL_FAILURE);
    EXPECT_EQ(StatusOf([&] { heaters->GetDutyCycle(HEATER_1); }), STATUS_OK);
}

TEST_F(HeaterManagerTest, ProcessShutdownLeavesTheHeatersOff)
{
    HoldAll(45.0, 45.0, 45.0);
    Tick();
    ExpectDuties(100000, 100000, 100000);
    StartUp::Shutdown(0);
    ExpectDuties(0, 0, 0);
    EXPECT_TRUE(World().PinIsOutput(111));
    EXPECT_TRUE(World().PinLevel(111));
}

TEST_F(HeaterManagerTest, ATickTheHostServesLateIsNoLaterOnTheInstrumentThanOnTheBoard)
{
    constexpr double SCALE = 50;
    World().SetTimeScale(SCALE);
    Heaters();
    // The tick starts on this thread's events, due a second of instrument
    // time on; then the thread serves none for 300 ms of the host's, 15 s at
    // the scale, and on until the tick is due: the world also waits for the
    // other threads' ticks, and under load they are late too, so the clock
    // may reach it later than at its 22nd host millisecond.
    QCoreApplication::processEvents();
    const auto hostStart = std::chrono::steady_clock::now();
    const int64_t start = SystemClock::InstrumentUs();
    const int64_t heldBefore = World().Clock().HeldUs();
    const double patienceUs = SimWorldClock::PATIENCE_HOST_US * SCALE;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    while (SystemClock::InstrumentUs() - start < 1000000 + patienceUs &&
           std::chrono::steady_clock::now() - hostStart < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int64_t elapsed = SystemClock::InstrumentUs() - start;
    const double hostUs =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - hostStart).count();
    // Up to the tick and the host's patience past it at the scale, then the
    // instrument's own pace: held for all but the host's first 22 ms.
    const double toTickHostUs = (1000000.0 + patienceUs) / SCALE;
    ASSERT_GE(elapsed, 1000000 + patienceUs) << "the clock never reached the tick";
    EXPECT_LE(elapsed, 1000000 + patienceUs + hostUs);
    EXPECT_GE(World().Clock().HeldUs() - heldBefore, (hostUs - toTickHostUs) * (SCALE - 1) - 1);

    // Served (the regulation has left the power-up), its due is let go: with
    // the ticks served as they come, the clock runs at its scale again (over
    // some host millisecond: another thread's late wake may slow it too).
    QCoreApplication::processEvents();
    for (int32_t heater = HEATER_1; heater < NUM_HEATERS; ++heater)
        EXPECT_NE(Heaters()->GetCurrentState(heater), HEATER_POWERUP) << heater;
    bool fast = false;
    const auto since = std::chrono::steady_clock::now();
    while (!fast && std::chrono::steady_clock::now() - since < std::chrono::seconds(20))
    {
        QCoreApplication::processEvents();
        const auto window = std::chrono::steady_clock::now();
        const int64_t before = SystemClock::InstrumentUs();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const int64_t after = SystemClock::InstrumentUs();
        fast = after - before >
               std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - window).count();
    }
    EXPECT_TRUE(fast);
}
