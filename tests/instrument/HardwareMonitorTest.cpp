// The hardware monitor's tick on its own thread: vitals only while it works.
#include "ThermalFixture.h"

#include "base/ParamManager.h"
#include "base/PowerState.h"
#include "instrument/ADCManager.h"
#include "instrument/HardwareMonitor.h"
#include "instrument/OdometerManager.h"
#include "support/WaitFor.h"

#include <QMetaObject>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace
{
// Written on the monitor's thread and read by the tests: the counter is atomic, while s_Last needs
// s_LastMutex.
std::atomic<int> s_Vitals{0};
std::mutex s_LastMutex;
MeasVitals s_Last;

// Stores the vitals before raising the count, so a test that sees the new count and then takes the
// lock finds these vitals or later ones.
void Receive(const MeasVitals& vitals)
{
    std::lock_guard<std::mutex> lock(s_LastMutex);
    s_Last = vitals;
    ++s_Vitals;
}
} // namespace

class HardwareMonitorTest : public ThermalFixture
{
protected:
    void SetUp() override
    {
        ThermalFixture::SetUp();
        // Registered before the monitor is first asked for, so no tick of it can come before the
        // receiver.
        HardwareMonitor::SetVitalsReceiver(&Receive);
        m_Monitor = HardwareMonitor::Instance();
    }
    void TearDown() override
    {
        // Unhooked before the fixture goes down, so later ticks no longer call into the test.
        HardwareMonitor::SetVitalsReceiver(nullptr);
        ThermalFixture::TearDown();
    }
    // One tick now, on the monitor's thread.
    void TickNow()
    {
        // The blocking call returns only after OnTimer has finished, so its effects can be checked
        // at once. It must not be made from the monitor's own thread, where it would deadlock. The
        // slot is found by name, and the assertion catches a name that no longer matches.
        ASSERT_TRUE(QMetaObject::invokeMethod(m_Monitor, "OnTimer", Qt::BlockingQueuedConnection));
    }

    HardwareMonitor* m_Monitor = nullptr;
};

TEST_F(HardwareMonitorTest, VitalsEveryTickOnlyWhileItWorks)
{
    // Off until switched on (the heater manager's start does that).
    TickNow();
    TickNow();
    EXPECT_EQ(s_Vitals.load(), 0);

    m_Monitor->SetMonitoringState(true);
    TickNow();
    // At least one and not exactly one, as the monitor's own timer may tick in between.
    EXPECT_GE(s_Vitals.load(), 1);
    {
        std::lock_guard<std::mutex> lock(s_LastMutex);
        EXPECT_NEAR(s_Last.m_InstrumentTemperature, Thermal().Ambient(), 0.05);
        EXPECT_EQ(s_Last.m_DateTime.timeSpec(), Qt::UTC);
    }
    // The timer ticks every second by itself.
    EXPECT_TRUE(WaitFor([] { return s_Vitals.load() >= 3; }, 5000));

    ParamManager::Instance()->SetInt(QStringLiteral("DISABLEHARDWAREMONITOR"), 1);
    TickNow();
    // Counted after a complete tick under the new setting, so a tick that began under the old one
    // cannot raise the number later.
    const int disabled = s_Vitals.load();
    TickNow();
    TickNow();
    EXPECT_EQ(s_Vitals.load(), disabled);

    ParamManager::Instance()->SetInt(QStringLiteral("DISABLEHARDWAREMONITOR"), 0);
    PowerState::Set(ePowerModeLow);
    TickNow();
    const int lowPower = s_Vitals.load();
    TickNow();
    EXPECT_EQ(s_Vitals.load(), lowPower);
    PowerState::Set(ePowerModeFull);
    TickNow();
    EXPECT_GT(s_Vitals.load(), lowPower);
}

TEST_F(HardwareMonitorTest, FailedReadingIsLoggedAndTheNextTickRuns)
{
    // Created before the fault is set, so the converter opens properly and only the readings fail.
    ADCManager::Instance();
    m_Monitor->SetMonitoringState(true);
    World().SetFault(QStringLiteral("spidev0.0"), Failing(EIO));
    // The counter is not reset between tests, so the checks compare with this starting value.
    const int before = s_Vitals.load();
    TickNow();
    TickNow();
    EXPECT_EQ(s_Vitals.load(), before);
    EXPECT_GE(LogLines("Caught Error in hardware monitor timer"), 2);
    World().ClearFaults();
    TickNow();
    EXPECT_GT(s_Vitals.load(), before);
}

TEST_F(HardwareMonitorTest, SecondsCountOnWhileDisabledAndTheOdometersSaveWhenDue)
{
    // Gives the odometers an unsaved change, so the periodic save has something to write.
    OdometerManager::Instance()->Add(ODOMETER_MEAS, 5);
    m_Monitor->SetMonitoringState(true);
    ParamManager::Instance()->SetInt(QStringLiteral("DISABLEHARDWAREMONITOR"), 1);
    const uint64_t seq = World().LastTraceSeq();
    // Four hours of ticks that do no work; the periodic save is due after them.
    for (int k = 0; k < 14401; ++k)
        TickNow();
    // The loop makes 4 x 3600 + 1 = 14401 ticks, yet nothing may reach the i2c bus while the
    // monitor is disabled.
    EXPECT_TRUE(World().TraceSince(seq, QStringLiteral("i2c")).empty());
    ParamManager::Instance()->SetInt(QStringLiteral("DISABLEHARDWAREMONITOR"), 0);
    TickNow();
    // A single working tick is enough to cause the save, which shows that the seconds were counted
    // during the disabled ticks.
    EXPECT_FALSE(World().TraceSince(seq, QStringLiteral("i2c")).empty());
}
