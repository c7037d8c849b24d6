// The firmware's process entry.

#include "DataManager.h"
#include "DataManagerTask.h"
#include "Debug.h"
#include "ErrorLog.h"
#include "ExceptionProofApplication.h"
#include "OperatorTask.h"
#include "StartUp.h"

#include <QFileInfo>
#include <QThreadPool>

#include <cstdio>
#include <unistd.h>

int main(int argc, char* argv[])
{
    StartUp::RegisterMetaTypes();

    int result = 0;
    {
        ExceptionProofApplication app(argc, argv);
        const QString version = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
        StartUp::PrintVersionForArguments(app.arguments(), version);

        // The first log line starts the logging thread.
        DebugLog("=======================ZEL FW Bootup Started=========================", nullptr, false,
                 INFO_INT);
        DebugLog(QStringLiteral("version: ") + version, nullptr, false, INFO_INT);

        StartUp::Guard(QStringLiteral("DataManagerTask::Instance()"), [] { DataManagerTask::Instance(); });
        StartUp::Guard(QStringLiteral("OperatorTask::Instance()"), [] { OperatorTask::Instance(); });
        StartUp::Guard(QStringLiteral("ErrorLog::Instance()"), [] { ErrorLog::Instance(); });

        QThreadPool::globalInstance()->setMaxThreadCount(4);
        DebugLog("=======================ZEL FW Bootup Complete=========================", nullptr, false,
                 INFO_INT);

        StartUp::Guard(QStringLiteral("Quit connection"),
                       [&app]
                       {
                           QObject::connect(DataManager::Instance(), &DataManager::Quit, &app,
                                            &QCoreApplication::quit);
                           DataManager::Instance()->EmitSignalConfigUpdate();
                       });
        StartUp::InstallQuitSignals(&app);

        result = app.exec();

        DebugLog(QStringLiteral("Quitting gracefully, retCode %1").arg(result), nullptr, false, DEBUG_INT);
        StartUp::StopThreads();
    }
    // Threads that shutdown leaves running may still log; end here rather
    // than run the libraries' static destructors under them.
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(result);
}
