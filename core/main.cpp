// The firmware's process entry: the singletons in their fixed order, each
// step guarded, then the event loop on the main thread, then the ordered
// shutdown.

#include "communication/EventDefs.h"
#include "communication/dispatcher/CommandHandlerTask.h"
#include "communication/tcp/TCPServerTask.h"
#include "communication/usb/USBInterface.h"
#include "communication/usb/USBInterfaceTask.h"
#include "core/DataManager.h"
#include "core/DataManagerTask.h"
#include "core/Debug.h"
#include "core/DebugLoggerTask.h"
#include "core/ErrorLog.h"
#include "core/ExceptionProofApplication.h"
#include "core/FileManager.h"
#include "core/InstallRoot.h"
#include "core/OperatorTask.h"
#include "core/ParamManager.h"
#include "core/Secrets.h"
#include "core/StartUp.h"
#include "core/TerminalManager.h"
#include "core/identity/Encryption.h"
#include "core/identity/Security.h"
#include "core/identity/SerialNums.h"
#include "hardware/EEPROM_Manager.h"
#include "sim/SimHostTools.h"
#include "sim/board/SimBoard.h"

#include <QFileInfo>
#include <QThreadPool>

#include <cstdio>
#include <unistd.h>

namespace
{
void Step(const char* name, const std::function<void()>& step)
{
    StartUp::Guard(QString::fromLatin1(name), step);
}
} // namespace

int main(int argc, char* argv[])
{
    StartUp::RegisterMetaTypes();
    RegisterCommunicationMetaTypes();
    // Enciphered command frames go through the identity layer's frame cipher.
    SCP::SetCipher(&Security::FrameDecrypt, &Security::FrameEncrypt);

    int result = 0;
    {
        ExceptionProofApplication app(argc, argv);
        // A fresh root gets its secrets file before anything asks for a key.
        Secrets::EnsureInstalled();
        const QString version = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
        StartUp::PrintVersionForArguments(app.arguments(), version);

        // The first log line starts the logging thread, which loads the
        // parameter table for its threshold.
        DebugLog("=======================ZEL FW Bootup Started=========================", nullptr, false,
                 INFO_INT);
        DebugLog(QStringLiteral("version: ") + version, nullptr, false, INFO_INT);

        // On the simulated instrument the tools that would change the host are stand-ins.
        Step("SimHostTools::Install()",
             []
             {
                 if (InstallRoot::Platform() == InstallRoot::ePlatform::Sim)
                     SimHostTools::Install();
             });
        // The simulated board answers every device call from here on.
        Step("SimBoard::StartIfSelected()", [] { SimBoard::StartIfSelected(); });
        Step("TerminalManager::Instance()", [] { TerminalManager::Instance(); });
        Step("DataManagerTask::Instance()", [] { DataManagerTask::Instance(); });
        Step("ParamManager::Instance()", [] { ParamManager::Instance(); });
        Step("Encryption_Init()",
             []
             {
                 // The frame key comes from the instrument's serial. A store that
                 // cannot load is a cipher failure, not an EEPROM status.
                 Encryption_SetIdentity(
                     []() -> InstrumentIdentity*
                     {
                         try
                         {
                             return SerialNums::Instance();
                         }
                         catch (STATUS_T)
                         {
                             return nullptr;
                         }
                     });
                 Encryption_Init();
             });
        Step("OperatorTask::Instance()", [] { OperatorTask::Instance(); });
        Step("DebugLoggerTask::Instance()", [] { DebugLoggerTask::Instance(); });
        Step("CommandHandlerTask::Instance()", [] { CommandHandlerTask::Instance(); });
        Step("ErrorLog::Instance()", [] { ErrorLog::Instance(); });
        Step("FileManager::Instance()", [] { FileManager::Instance(); });
        Step("EEPROM_Manager::Instance()", [] { EEPROM_Manager::Instance(); });

        Step("TCPServerTask::Instance()", [] { TCPServerTask::Instance(); });
        // Until the power manager owns the USB object, a thread of its own does:
        // its bulk writes block until the host reads.
        Step("USBInterfaceTask::Instance()", [] { USBInterfaceTask::Instance(); });
        Step("USBInterface::Instance()", [] { USBInterface::Instance(); });
        Step("USBInterface::Instance()->Init()", [] { USBInterface::Instance()->Init(); });

        QThreadPool::globalInstance()->setMaxThreadCount(4);
        DebugLog("=======================ZEL FW Bootup Complete=========================", nullptr, false,
                 INFO_INT);

        // Guarded too: without a data manager the process still runs, and
        // SIGTERM then ends the loop directly.
        Step("DataManager::Instance()",
             [&app]
             {
                 QObject::connect(DataManager::Instance(), &DataManager::Quit, &app, &QCoreApplication::quit);
                 DataManager::Instance()->EmitSignalConfigUpdate();
             });
        StartUp::InstallQuitSignals(&app);

        result = app.exec();

        // Wakes and joins the USB function's two pool tasks.
        if (USBInterface* usb = USBInterface::Existing())
            usb->Shutdown();

        DebugLog(QStringLiteral("Quitting gracefully, retCode %1").arg(result), nullptr, false, DEBUG_INT);
        StartUp::StopThreads(
            {
                CommandHandlerTask::Existing(),
                TCPServerTask::Existing(),
                USBInterfaceTask::Existing(),
                DataManagerTask::Existing(),
                DebugLoggerTask::Existing(),
                OperatorTask::Existing(),
            },
            {
                DebugLoggerTask::Existing(),
                CommandHandlerTask::Existing(),
                TCPServerTask::Existing(),
                USBInterfaceTask::Existing(),
                DataManagerTask::Existing(),
                OperatorTask::Existing(),
            });
    }
    // Threads that shutdown leaves running may still log; end here rather
    // than run the libraries' static destructors under them.
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(result);
}
