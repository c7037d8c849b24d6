#pragma once

// The pieces of the process's start and end: queued-signal types, the guard
// around each start-up step, the quit signals, and the ordered shutdown. The
// steps themselves, which span every layer, are in StartUpSteps.

#include <QString>

#include <cstddef>
#include <functional>
#include <vector>

class QCoreApplication;
class QThread;

namespace StartUp
{
// Registers the types that travel in queued signals.
void RegisterMetaTypes();

// Prints "\nversion: <version>" once for every argument that reads "-VERSION" in upper case.
void PrintVersionForArguments(const QStringList& arguments, const QString& version);

// Runs one start-up step; anything it throws is logged and start-up goes on.
// Returns whether the step completed.
bool Guard(const QString& name, const std::function<void()>& step);

// One row of a start-up table: the text the guard logs if the step fails, and the step.
struct Step
{
    const char* name;
    void (*run)();
};

// Called inside each step's guard, before the step, with the step's name;
// a throw from it counts as the step's failure. Lets a test see the boot's
// order and make a chosen step fail. Null (the default) calls nothing.
typedef void (*StepHook)(const char* name);
void SetStepHook(StepHook hook);

// Runs the steps in order, each under Guard: a step that fails does not stop the ones after it.
void RunSteps(const Step* steps, size_t count);
template <size_t N> void RunSteps(const Step (&steps)[N])
{
    RunSteps(steps, N);
}

// SIGINT and SIGTERM end the event loop through the same path as QuitProgram().
void InstallQuitSignals(QCoreApplication* app);

// Asks the threads to quit in `quitOrder` and waits until none of them runs,
// checking in `waitOrder` with a short sleep between checks. Each thread
// gets its own time-out; one that does not stop within it is logged and
// left. Null entries are threads that never started.
void StopThreads(const std::vector<QThread*>& quitOrder, const std::vector<QThread*>& waitOrder);
} // namespace StartUp
