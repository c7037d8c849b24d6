#include "firmware/StartUpSteps.h"

#include "protocol/EventDefs.h"
#include "protocol/SCP.h"
#include "dispatcher/CommandHandler.h"
#include "dispatcher/CommandHandlerTask.h"
#include "tcp/TCPServerTask.h"
#include "usb/USBInterface.h"
#include "usb/USBInterfaceTask.h"
#include "base/DataManager.h"
#include "base/DataManagerTask.h"
#include "base/Debug.h"
#include "base/DebugLoggerTask.h"
#include "base/ErrorLog.h"
#include "base/FileManager.h"
#include "base/InstallRoot.h"
#include "base/InstrumentHelpers.h"
#include "base/OperatorTask.h"
#include "base/ParamManager.h"
#include "base/StartUp.h"
#include "base/TerminalManager.h"
#include "camera/ApertureManager.h"
#include "camera/CameraManager.h"
#include "camera/CameraManagerTask.h"
#include "camera/CameraCalibrate.h"
#include "camera/WheelLearning.h"
#include "camera/FrameAcquisition.h"
#include "camera/FrameAcquisitionTask.h"
#include "camera/PreviewManager.h"
#include "camera/SliderManager.h"
#include "colour/ICCE_Manager.h"
#include "factory/FactoryDataManager.h"
#include "identity/Security.h"
#include "identity/SerialNums.h"
#include "instrument/Buttons.h"
#include "instrument/KeypadMonitorTask.h"
#include "instrument/LedsUI.h"
#include "instrument/PowerManager.h"
#include "instrument/ADCManager.h"
#include "instrument/HardwareMonitorTask.h"
#include "instrument/HeaterManager.h"
#include "instrument/IlluminatorManager.h"
#include "instrument/MotorManager.h"
#include "instrument/MotorManagerTask.h"
#include "instrument/OdometerManager.h"
#include "analytics/Analytics.h"
#include "diagnostics/DAST_Manager.h"
#include "hardware/EEPROM_Manager.h"
#include "measure/Trimwell.h"
#include "instrument/HardwareMonitor.h"
#include "measure/CalDataManager.h"
#include "measure/GlossManager.h"
#include "measure/ImageCubeHandler.h"
#include "measure/Measure.h"
#include "measure/CalBlack.h"
#include "measure/CalPlaque.h"
#include "measure/CalSideSensor.h"
#include "measure/CalWhite.h"
#include "measure/MeasRecalculate.h"
#include "sim/SimHostTools.h"
#include "sim/board/SimBoard.h"
#include "measure/FactoryLearn.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <vector>

namespace
{
template <typename T> void Create()
{
    T::Instance();
}

// The boot, in order. A row's text is what the guard logs when its step fails;
// a new component adds its row here, and its thread to the shutdown below.
constexpr StartUp::Step BOOT_STEPS[] = {
    // On the simulated instrument the tools that would change the host are stand-ins.
    {"SimHostTools::Install()",
     []
     {
         if (InstallRoot::Platform() == InstallRoot::ePlatform::Sim)
             SimHostTools::Install();
     }},
    // The simulated board answers every device call from here on.
    {"SimBoard::StartIfSelected()", [] { SimBoard::StartIfSelected(); }},
    {"TerminalManager::Instance()", &Create<TerminalManager>},
    // Brings up the preview and the camera manager on the main thread.
    {"ApertureManager::Instance()", &Create<ApertureManager>},
    {"LedsUI::Instance()", &Create<LedsUI>},
    {"DataManagerTask::Instance()", &Create<DataManagerTask>},
    {"FactoryDataManager::Instance()", &Create<FactoryDataManager>},
    {"ParamManager::Instance()", &Create<ParamManager>},
    {"MotorManagerTask::Instance()", &Create<MotorManagerTask>},
    {"Encryption_Init()", [] { StartUp::StartCipherLayer(); }},
    // The operation thread's start creates the measurement and calibration
    // objects (Measure and the calibrations, when they come) under this row.
    {"OperatorTask::Instance()", &Create<OperatorTask>},
    {"CalDataManager::Instance()", &Create<CalDataManager>},
    {"DebugLoggerTask::Instance()", &Create<DebugLoggerTask>},
    {"HardwareMonitorTask::Instance()", &Create<HardwareMonitorTask>},
    {"CommandHandlerTask::Instance()", &Create<CommandHandlerTask>},
    {"CameraManagerTask::Instance()", &Create<CameraManagerTask>},
    {"FrameAcquisitionTask::Instance()", &Create<FrameAcquisitionTask>},
    {"FrameAcquisition::Instance()->Init()",
     [] { FrameAcquisition::Instance()->Init(CameraManager::Existing()); }},
    {"DAST_Manager::Instance()->Init()", [] { StartUp::StartScriptManager(); }},
    {"ErrorLog::Instance()", &Create<ErrorLog>},
    {"PreviewManager::Instance()", &Create<PreviewManager>},
    {"SliderManager::Instance()", &Create<SliderManager>},
    {"FileManager::Instance()", &Create<FileManager>},
    {"Buttons::Instance()", &Create<Buttons>},
    {"LedsUI::Instance()", &Create<LedsUI>},
    {"IlluminatorManager::Instance()", &Create<IlluminatorManager>},
    {"ADCManager::Instance()", &Create<ADCManager>},
    {"HeaterManager::Instance()", &Create<HeaterManager>},
    {"EEPROM_Manager::Instance()", &Create<EEPROM_Manager>},
    {"OdometerManager::Instance()", &Create<OdometerManager>},
    {"Trimwell::Instance()", &Create<Trimwell>},
    {"PowerManager::Instance()", &Create<PowerManager>},
    {"ICCE_Manager::Instance()", &Create<ICCE_Manager>},
    // Every boot switches to full power before the command transports start;
    // guarded too, so a failing step is logged and the boot goes on.
    {"PowerGoto_Exec(1)", [] { PowerManager::PowerGoto_Exec(ePowerModeFull); }},
    {"TCPServerTask::Instance()", &Create<TCPServerTask>},
    // The power manager's thread owns the USB object; should the power
    // manager be missing, a thread of its own takes it (its bulk writes
    // block until the host reads).
    {"USBInterfaceTask::Instance()", &Create<USBInterfaceTask>},
    {"USBInterface::Instance()", &Create<USBInterface>},
    {"USBInterface::Instance()->Init()", [] { USBInterface::Instance()->Init(); }},
    {"ImageCubeHandler::Instance()->Init()", [] { ImageCubeHandler::Instance()->Init(); }},
    {"KeypadMonitorTask::Instance()", &Create<KeypadMonitorTask>},
};

// Once the boot is complete: the wiring of the running process.
constexpr StartUp::Step RUN_STEPS[] = {
    // Guarded too: without a data manager the process still runs, and
    // SIGTERM then ends the loop directly.
    {"DataManager::Instance()",
     []
     {
         QCoreApplication* app = QCoreApplication::instance();
         QObject::connect(DataManager::Instance(), &DataManager::Quit, app, &QCoreApplication::quit);
         // A quit asked during the boot (a host's SYSTEM RESET as soon as TCP
         // answers) found nothing connected; the loop carries it out as it starts.
         if (ProgramQuitRequested())
             QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
     }},
    // The status LED computes its first state from it.
    {"EmitSignalConfigUpdate()", [] { DataManager::Instance()->EmitSignalConfigUpdate(); }},
    // Without a factory store the boot's empty learn is not queued.
    {"RecalculateAllCrudValuesInOperator()",
     []
     {
         FactoryDataManager* store = FactoryDataManager::Instance();
         if (!store->m_CrudGenerated)
             store->RecalculateAllCrudValuesInOperator();
     }},
};

// Shutdown. First what holds on to a thread lets go of it, then the threads
// are asked to quit in one order and waited for in the other. A thread that
// never started is null and is passed over.
constexpr void (*const RELEASE_STEPS[])() = {
    // Streaming stops (its lamps go dark) and its thread is told to end.
    []
    {
        if (PreviewManager* preview = PreviewManager::Existing())
            preview->EndStreaming();
    },
    // The heaters are left off: every duty 0, the enable line high.
    []
    {
        if (HeaterManager* heaters = HeaterManager::Existing())
            heaters->PowerOff();
    },
    // The lamps go dark; a lamp that cannot was logged when it failed.
    []
    {
        if (IlluminatorManager* lamps = IlluminatorManager::Existing())
        {
            try
            {
                lamps->SetIlluminatorsForPreview(false);
            }
            catch (STATUS_T)
            {
            }
        }
    },
    // What the odometers counted since their last periodic save (the lamps'
    // on-time just added included) reaches the EEPROM: a reboot or an
    // upgrade would otherwise lose up to four hours of counts. Nothing
    // counted, nothing written. A failure was logged by the odometer.
    []
    {
        if (OdometerManager* odometers = OdometerManager::Existing())
        {
            try
            {
                odometers->SaveCounted();
            }
            catch (STATUS_T)
            {
            }
        }
    },
    // Wakes and joins the USB function's two pool tasks.
    []
    {
        if (USBInterface* usb = USBInterface::Existing())
            usb->Shutdown();
    },
};

template <typename Task> QThread* Running()
{
    return Task::Existing();
}
using RunningTask = QThread* (*)();

// One thread a line, so that a new one is a line in each order.
// clang-format off
constexpr RunningTask QUIT_ORDER[] = {
    &Running<CameraManagerTask>,
    &Running<CommandHandlerTask>,
    &Running<HardwareMonitorTask>,
    &Running<KeypadMonitorTask>,
    &Running<TCPServerTask>,
    &Running<USBInterfaceTask>,
    &Running<DataManagerTask>,
    &Running<MotorManagerTask>,
    &Running<DebugLoggerTask>,
    &Running<OperatorTask>,
    &Running<FrameAcquisitionTask>,
    &PreviewManager::StreamingThread,
};
constexpr RunningTask WAIT_ORDER[] = {
    &Running<DebugLoggerTask>,
    &Running<CommandHandlerTask>,
    &Running<HardwareMonitorTask>,
    &Running<KeypadMonitorTask>,
    &Running<TCPServerTask>,
    &Running<USBInterfaceTask>,
    &Running<DataManagerTask>,
    &Running<CameraManagerTask>,
    &Running<MotorManagerTask>,
    &Running<OperatorTask>,
    &Running<FrameAcquisitionTask>,
    &PreviewManager::StreamingThread,
};
// clang-format on

// A lamp the preview cannot switch was logged by the lamps; the caller's own
// work goes on (the gloss reading resumes from a destructor).
void SwitchPreview(void (PreviewManager::*change)())
{
    if (PreviewManager* preview = PreviewManager::Existing())
    {
        try
        {
            (preview->*change)();
        }
        catch (STATUS_T)
        {
        }
    }
}
void PausePreview()
{
    SwitchPreview(&PreviewManager::OnPauseStreaming);
}
void ResumePreview()
{
    SwitchPreview(&PreviewManager::OnResumeStreaming);
}

template <size_t N> std::vector<QThread*> Threads(const RunningTask (&order)[N])
{
    std::vector<QThread*> threads;
    for (RunningTask task : order)
        threads.push_back(task());
    return threads;
}
} // namespace

void StartUp::WireLayers()
{
    RegisterMetaTypes();
    RegisterCommunicationMetaTypes();
    qRegisterMetaType<LedEntry>("LedEntry");
    qRegisterMetaType<CameraRawFrame*>("CameraRawFrame*");
    // Enciphered command frames go through the identity layer's frame cipher.
    SCP::SetCipher(&Security::FrameDecrypt, &Security::FrameEncrypt);
    // The power thread makes the USB object and follows its state; every
    // command keeps the power-down watchdog alive.
    PowerManager::SetUsbConnector(
        [](PowerManager* power)
        {
            QObject::connect(USBInterface::Instance(), &USBInterface::UsbStateChanged, power,
                             &PowerManager::HandleCommStateChange);
            QObject::connect(CommandHandler::Instance(), &CommandHandler::RestartTimer, power,
                             &PowerManager::PetWatchDog, Qt::DirectConnection);
        });
    // The wheel's operations run on the operation thread.
    OperatorTask::SetExecutor(OP_MOTOR_SEEK, &MotorSeek_Exec);
    OperatorTask::SetExecutor(OP_MOTOR_HOME, &MotorHome_Exec);
    // The learning and the camera calibrations need the camera, above the wheel.
    OperatorTask::SetExecutor(OP_MOTOR_LEARN, &MotorLearn_Exec);
    OperatorTask::SetExecutor(OP_CAMERA_CALIBRATE, &CameraCalibrate_Exec);
    // The factory learn takes its frames with the wheel and the camera.
    OperatorTask::SetExecutor(OP_FACTORY_LEARN, &FactoryLearn_Exec);
    FactoryDataManager::SetLearnFrameSource(&FactoryLearn_AverageUnlitFrames);
    FactoryLearn_InstallCrudRecalculation();
    // The statistics record reads the correction profile's state.
    Analytics::SetProfileSource(
        []
        {
            Trimwell* profile = Trimwell::Instance();
            return Analytics::ProfileState{profile->GetStatus(), profile->GetExpirationDate(),
                                           profile->GetCreationDate()};
        });
    // The power switch puts the camera into standby and initialises it again.
    PowerManager::SetCameraStandby([] { CameraManager::Instance()->EnterStandby(); },
                                   [] { CameraManager::Instance()->ExitStandby(); });
    // The calibration data sits above the hardware: the monitor's vitals
    // expire it each second; the LED, the gloss reading and the statistics
    // record ask it; its changes reach the LED's recompute.
    HardwareMonitor::SetVitalsReceiver([](const MeasVitals& vitals)
                                       { CalDataManager::Instance()->SetVitals(vitals); });
    LedsUI::SetCalValidCheck([] { return CalDataManager::Instance()->CalValid(); });
    LedsUI::SetCalStateConnector(
        [](LedsUI* leds)
        {
            QObject::connect(CalDataManager::Instance(), &CalDataManager::CalStateChange, leds,
                             &LedsUI::OnConfigUpdate);
        });
    GlossManager::SetCalWhiteSource([] { return CalDataManager::Instance()->CalWhiteValid(); },
                                    [] { return CalDataManager::Instance()->GetCalWhiteGlossCounts(); });
    // The measurement: its operation, its objects on the operation thread,
    // the one image cube that the calibration data and a new aperture reach,
    // the measure button.
    OperatorTask::SetExecutor(OP_MEAS, &Measure_Exec);
    OperatorTask::SetExecutor(OP_CAL_WHITE, &CalWhite_Exec);
    OperatorTask::SetExecutor(OP_CAL_SIDESENSOR, &CalSideSensor_Exec);
    OperatorTask::SetExecutor(OP_CAL_BLACK, &CalBlack_Exec);
    OperatorTask::SetExecutor(OP_CAL_PLAQUE, &CalPlaque_Exec);
    OperatorTask::SetExecutor(OP_MEAS_RECALCULATE, &MeasRecalculate_Exec);
    OperatorTask::SetThreadObjectsBuilder(
        []
        {
            try
            {
                ImageCubeHandler::Instance();
                Measure::Instance();
            }
            catch (STATUS_T status)
            {
                Error("The measurement objects could not be built", status, nullptr);
            }
        });
    CalDataManager::SetCubeSource([] { return &ImageCubeHandler::Instance()->m_ImageCubeMeas; });
    ApertureManager::SetCubeImagesClearer([] { ImageCubeHandler::Instance()->ClearCubeCompChainImages(); });
    Buttons::SetMeasureTrigger([](uint32_t mask) { Measure::Instance()->Trigger(eTriggerButton, mask); });
    Analytics::SetCalDatesSource(
        []
        {
            const CalDataManager* cal = CalDataManager::Instance();
            return Analytics::CalDates{cal->TimeOfLastWhiteCal(), cal->TimeOfLastBlackCal(),
                                       cal->TimeOfLastSideSensorCal()};
        });
    // The live preview pauses around operations and around a gloss reading
    // taken outside one; with no preview there is nothing to pause.
    OperatorTask::SetPreviewControl(&PausePreview, &ResumePreview);
    GlossManager::SetPreviewControl(&PausePreview, &ResumePreview);
}

void StartUp::StartScriptManager()
{
    DAST_Manager* scripts = DAST_Manager::Instance();
    scripts->Init();
    scripts->ConnectDispatcher(CommandHandler::Instance());
}

InstrumentIdentity* StartUp::SerialNumsIdentity()
{
    // The frame key comes from the instrument's serial. A store that cannot
    // load is a cipher failure, not an EEPROM status.
    try
    {
        return SerialNums::Instance();
    }
    catch (STATUS_T)
    {
        return nullptr;
    }
}

void StartUp::StartCipherLayer(InstrumentIdentityProvider identity)
{
    Encryption_SetIdentity(identity);
    Encryption_Init();
}

void StartUp::Boot()
{
    RunSteps(BOOT_STEPS);
    QThreadPool::globalInstance()->setMaxThreadCount(4);
    DebugLog("=======================ZEL FW Bootup Complete=========================", nullptr, false,
             INFO_INT);
    RunSteps(RUN_STEPS);
}

void StartUp::Shutdown(int exitCode)
{
    for (auto release : RELEASE_STEPS)
        release();
    DebugLog(QStringLiteral("Quitting gracefully, retCode %1").arg(exitCode), nullptr, false, DEBUG_INT);
    StopThreads(Threads(QUIT_ORDER), Threads(WAIT_ORDER));
}
