// The boot in process: its steps in the start-up order, and the guard of
// every step (the newly guarded full-power switch, USB start and running
// wiring among them) logging the failing step by name while the boot goes on;
// then the shutdown: heaters and lamps off, the threads stopped.

#include "firmware/StartUpSteps.h"
#include "base/DataManagerTask.h"
#include "base/DebugLoggerTask.h"
#include "base/OperatorTask.h"
#include "base/StatusCodes.h"
#include "camera/CameraManagerTask.h"
#include "dispatcher/CommandHandlerTask.h"
#include "instrument/HardwareMonitorTask.h"
#include "instrument/IlluminatorManager.h"
#include "instrument/KeypadMonitorTask.h"
#include "instrument/MotorManagerTask.h"
#include "instrument/PowerManager.h"
#include "sim/board/SimBoard.h"
#include "sim/board/SimWorld.h"
#include "support/InProcessBoot.h"
#include "tcp/TCPServerTask.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

namespace
{
// The start-up order by the guards' names.
const char* const PART_ORDER[] = {
    "TerminalManager::Instance()",
    "ApertureManager::Instance()",
    "LedsUI::Instance()",
    "DataManagerTask::Instance()",
    "FactoryDataManager::Instance()",
    "ParamManager::Instance()",
    "MotorManagerTask::Instance()",
    "Encryption_Init()",
    "OperatorTask::Instance()",
    "CalDataManager::Instance()",
    "DebugLoggerTask::Instance()",
    "HardwareMonitorTask::Instance()",
    "CommandHandlerTask::Instance()",
    "CameraManagerTask::Instance()",
    "FrameAcquisitionTask::Instance()",
    "FrameAcquisition::Instance()->Init()",
    "DAST_Manager::Instance()->Init()",
    "ErrorLog::Instance()",
    "PreviewManager::Instance()",
    "SliderManager::Instance()",
    "FileManager::Instance()",
    "Buttons::Instance()",
    "LedsUI::Instance()",
    "IlluminatorManager::Instance()",
    "ADCManager::Instance()",
    "HeaterManager::Instance()",
    "EEPROM_Manager::Instance()",
    "OdometerManager::Instance()",
    "Trimwell::Instance()",
    "PowerManager::Instance()",
    "ICCE_Manager::Instance()",
    "PowerGoto_Exec(1)",
    "TCPServerTask::Instance()",
    "USBInterface::Instance()",
    "USBInterface::Instance()->Init()",
    "ImageCubeHandler::Instance()->Init()",
    "KeypadMonitorTask::Instance()",
    "DataManager::Instance()",
    "EmitSignalConfigUpdate()",
    "RecalculateAllCrudValuesInOperator()",
};

// Rows of this firmware that the order above does not name: the simulated
// board's own start, and the USB object's fallback thread.
const char* const OWN_ROWS[] = {
    "SimHostTools::Install()",
    "SimBoard::StartIfSelected()",
    "USBInterfaceTask::Instance()",
};

// The steps made to fail, and what each throws: a status (one and two
// digits), something else, and every step the guards newly cover.
struct Failure
{
    const char* step;
    bool status;
    STATUS_T code;
    const char* line;
} const FAILURES[] = {
    {"Encryption_Init()", true, 0xB4, "ERR: Encryption_Init() failed to start. status 0xb4"},
    {"Trimwell::Instance()", false, 0, "ERR: Trimwell::Instance() failed to start."},
    {"PowerGoto_Exec(1)", true, 0x05, "ERR: PowerGoto_Exec(1) failed to start. status 0x5"},
    {"USBInterface::Instance()->Init()", true, 0xFE,
     "ERR: USBInterface::Instance()->Init() failed to start. status 0xfe"},
    {"DataManager::Instance()", true, 0xF0, "ERR: DataManager::Instance() failed to start. status 0xf0"},
    {"EmitSignalConfigUpdate()", true, 0x60, "ERR: EmitSignalConfigUpdate() failed to start. status 0x60"},
    {"RecalculateAllCrudValuesInOperator()", false, 0,
     "ERR: RecalculateAllCrudValuesInOperator() failed to start."},
};

void FailChosenSteps(const char* name)
{
    for (const Failure& f : FAILURES)
    {
        if (std::strcmp(f.step, name) != 0)
            continue;
        if (f.status)
            throw f.code;
        throw std::runtime_error("step failed");
    }
}

// One boot per process, with the chosen steps failing.
class StartUpSteps : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_Ran = InProcessBoot::Run(&FailChosenSteps); }
    static QStringList s_Ran;
};
QStringList StartUpSteps::s_Ran;
} // namespace

TEST_F(StartUpSteps, RunInTheStartUpOrderAndAFailingStepIsLoggedByNameWhileTheBootGoesOn)
{
    const QStringList& ran = s_Ran;

    QStringList own, part;
    for (const char* row : OWN_ROWS)
        own << QString::fromLatin1(row);
    for (const char* row : PART_ORDER)
        part << QString::fromLatin1(row);
    QStringList seen;
    for (const QString& step : ran)
    {
        if (!own.contains(step))
            seen << step;
    }
    EXPECT_EQ(seen, part) << ran.join('\n').toStdString();

    const QString log = InProcessBoot::DebugLogText();
    for (const Failure& f : FAILURES)
        EXPECT_TRUE(log.contains(QStringLiteral("ERROR - ")) &&
                    log.contains(QStringLiteral(" : Unknown : ") + QLatin1String(f.line) + '\n'))
            << f.line;
    // Only the chosen steps failed, and every step after them still ran.
    EXPECT_EQ(log.count(QStringLiteral("failed to start")), int(std::size(FAILURES))) << log.toStdString();
    const int complete =
        log.indexOf(QStringLiteral("=======================ZEL FW Bootup Complete========================="));
    EXPECT_GT(complete, log.indexOf(QStringLiteral("ERR: USBInterface::Instance()->Init() failed")));
    EXPECT_LT(complete, log.indexOf(QStringLiteral("ERR: DataManager::Instance() failed")));
}

TEST_F(StartUpSteps, ShutdownSwitchesHeatersAndLampsOffAndStopsTheThreads)
{
    // The boot above failed its full-power switch on purpose: switch now, as the boot would.
    PowerManager::PowerGoto_Exec(ePowerModeFull);
    IlluminatorManager::Instance()->SetIlluminatorsForPreview(true);
    const auto pin = [](uint32_t n)
    {
        SimWorld& world = SimBoard::World();
        std::lock_guard<std::recursive_mutex> lock(world.Mutex());
        return world.PinIsOutput(n) ? int(world.PinLevel(n)) : -1;
    };
    // The heaters' enable line is active low; the three lamps' enables active high.
    ASSERT_EQ(pin(111), 0);
    ASSERT_EQ(pin(91) + pin(63) + pin(13), 3);

    StartUp::Shutdown(0);

    EXPECT_EQ(pin(111), 1);
    EXPECT_EQ(pin(91) + pin(63) + pin(13), 0);
    for (QThread* thread : std::initializer_list<QThread*>{
             CameraManagerTask::Existing(), CommandHandlerTask::Existing(), HardwareMonitorTask::Existing(),
             KeypadMonitorTask::Existing(), TCPServerTask::Existing(), DataManagerTask::Existing(),
             MotorManagerTask::Existing(), DebugLoggerTask::Existing(), OperatorTask::Existing()})
    {
        ASSERT_NE(thread, nullptr);
        EXPECT_FALSE(thread->isRunning()) << thread->metaObject()->className();
    }
    EXPECT_FALSE(InProcessBoot::DebugLogText().contains("did not stop"));
}
