/*
 * Supplies the building blocks for starting and ending the process. RunSteps passes each table row
 * through Guard, which turns a throw into log entries and a false result. SIGINT and SIGTERM only
 * write a byte to a pipe; a notifier on the event loop reads it and quits from there. StopThreads
 * first asks every thread to quit, then polls them against separate time limits.
 */
#include "StartUp.h"

#include "Debug.h"
#include "ErrorLog.h"
#include "Instrument.h"
#include "InstrumentHelpers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaType>
#include <QSocketNotifier>
#include <QStringList>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <vector>

void StartUp::RegisterMetaTypes()
{
    // Qt finds the type of a queued argument by its name as text, so an alias such as uint8_t
    // needs registering under that spelling, before a queued connection uses it.
    qRegisterMetaType<OperationId>("OperationId");
    qRegisterMetaType<STATUS_T>("STATUS_T");
    qRegisterMetaType<eFilterWheel>("eFilterWheel");
    qRegisterMetaType<ePowerMode>("ePowerMode");
    qRegisterMetaType<eConnectionState>("eConnectionState");
    qRegisterMetaType<eLED>("eLED");
    qRegisterMetaType<uint8_t>("uint8_t");
    qRegisterMetaType<uint16_t>("uint16_t");
    qRegisterMetaType<uint32_t>("uint32_t");
    qRegisterMetaType<uint64_t>("uint64_t");
    qRegisterMetaType<int8_t>("int8_t");
    qRegisterMetaType<int16_t>("int16_t");
    qRegisterMetaType<int32_t>("int32_t");
    qRegisterMetaType<int64_t>("int64_t");
}

void StartUp::PrintVersionForArguments(const QStringList& arguments, const QString& version)
{
    for (const QString& argument : arguments)
    {
        if (argument.toUpper() == QLatin1String("-VERSION"))
        {
            const QByteArray text = (QStringLiteral("\nversion: ") + version).toUtf8();
            std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
            std::fflush(stdout);
        }
    }
}

bool StartUp::Guard(const QString& name, const std::function<void()>& step)
{
    QString message;
    // Status logged when the thrown object is not a STATUS_T; a thrown STATUS_T replaces it.
    STATUS_T status = STATUS_FAILED_TO_INIT;
    try
    {
        step();
        return true;
    }
    catch (STATUS_T thrown)
    {
        status = thrown;
        message = QStringLiteral("ERR: %1 failed to start. status 0x%2").arg(name).arg(thrown, 0, 16);
    }
    catch (...)
    {
        message = QStringLiteral("ERR: %1 failed to start.").arg(name);
    }
    DebugLog(message, nullptr, true, ERROR_INT);
    // Kept in the error log too, so a host can see what did not start.
    try
    {
        // A throw from the error log is dropped here, so that the failed step still returns false
        // and RunSteps reaches the next row.
        ErrorLog::Instance()->AddEntry(message, status);
    }
    catch (...)
    {
    }
    return false;
}

namespace
{
std::atomic<StartUp::StepHook> s_StepHook{nullptr};
} // namespace

void StartUp::SetStepHook(StepHook hook)
{
    s_StepHook.store(hook);
}

void StartUp::RunSteps(const Step* steps, size_t count)
{
    for (size_t i = 0; i < count; ++i)
    {
        const Step& step = steps[i];
        Guard(QString::fromLatin1(step.name),
              [&step]
              {
                  // Read once into a local, so the pointer tested is the one called even if
                  // SetStepHook changes it meanwhile.
                  if (const StepHook hook = s_StepHook.load())
                      hook(step.name);
                  step.run();
              });
    }
}

namespace
{
int g_quitPipe[2] = {-1, -1};

void OnQuitSignal(int)
{
    const char byte = 'q';
    // Only async-signal-safe work here; the event loop does the rest.
    ssize_t ignored = ::write(g_quitPipe[1], &byte, 1);
    (void)ignored;
}
} // namespace

void StartUp::InstallQuitSignals(QCoreApplication* app)
{
    // Non-blocking at both ends: the handler cannot hang on a full pipe, and the draining read
    // below returns -1 once the pipe is empty instead of stalling the event loop.
    if (::pipe2(g_quitPipe, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        DebugLog("Quit signals not installed: no pipe", nullptr, true, ERROR_INT);
        return;
    }
    auto* notifier = new QSocketNotifier(g_quitPipe[0], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app,
                     [app]
                     {
                         char buffer[16];
                         // Empties the pipe, since leftover bytes would activate the notifier
                         // again; signals that arrived close together thus lead to one quit.
                         while (::read(g_quitPipe[0], buffer, sizeof buffer) > 0)
                         {
                         }
                         try
                         {
                             QuitProgram();
                         }
                         catch (...)
                         {
                             // Without a data manager there is no quit signal: end the loop directly.
                             app->quit();
                         }
                     });
    // The handlers go in last, when the pipe and its notifier exist, so OnQuitSignal always has a
    // valid descriptor to write to.
    struct sigaction action = {};
    action.sa_handler = OnQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A host that leaves in the middle of an answer must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
}

void StartUp::StopThreads(const std::vector<QThread*>& quitOrder, const std::vector<QThread*>& waitOrder)
{
    for (QThread* task : quitOrder)
    {
        if (task)
            task->quit();
    }
    // Host time: these are waits on threads, not on the instrument.
    const qint64 limitMs = 2000;
    const unsigned long pauseMs = 5;
    // Time is charged only to the thread being waited on, so two threads that never stop take
    // about four seconds in all, not two.
    std::vector<qint64> waitedMs(waitOrder.size(), 0);
    for (size_t i = 0; i < waitOrder.size();)
    {
        QThread* task = waitOrder[i];
        if (task && task->isRunning() && waitedMs[i] <= limitMs)
        {
            QElapsedTimer pause;
            pause.start();
            QThread::msleep(pauseMs);
            // Adds the measured time, because a 5 ms sleep can last longer. The entry that crosses
            // 2000 is logged once, as the test above then skips that thread.
            waitedMs[i] += pause.elapsed();
            if (waitedMs[i] > limitMs)
                DebugLog(QStringLiteral("Shutdown: %1 did not stop").arg(task->metaObject()->className()),
                         nullptr, true, ERROR_INT);
            // Back to the front after each sleep: the loop ends only after a full pass in which
            // every entry is null, stopped or out of time.
            i = 0;
            continue;
        }
        ++i;
    }
}
