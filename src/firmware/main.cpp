// The firmware's process entry: the wiring between the layers, the steps in
// their fixed order (StartUpSteps), each guarded, then the event loop on the
// main thread, then the ordered shutdown.

#include "base/Debug.h"
#include "base/ExceptionProofApplication.h"
#include "base/Secrets.h"
#include "base/StartUp.h"
#include "firmware/StartUpSteps.h"

#include <QFileInfo>

#include <cstdio>
#include <malloc.h>
#include <unistd.h>

int main(int argc, char* argv[])
{
    // Transfer packets (up to 10 MB) are mapped and unmapped on their own. Left
    // to itself, the allocator raises this threshold after the first such free
    // and keeps the packets of every later transfer in its heap for good.
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
    // Each arena keeps freed memory of its own: one per pool thread held
    // several MB that no other thread could use.
    mallopt(M_ARENA_MAX, 2);
    StartUp::WireLayers();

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

        // Before the transports start: a SIGTERM from then on is carried
        // out through the orderly quit once the event loop runs.
        StartUp::InstallQuitSignals(&app);
        StartUp::Boot();

        result = app.exec();

        StartUp::Shutdown(result);
    }
    // Threads that shutdown leaves running may still log; end here rather
    // than run the libraries' static destructors under them.
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(result);
}
