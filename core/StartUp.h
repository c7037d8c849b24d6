#pragma once

// The pieces of the process's start and end: queued-signal types, the guard
// around each start-up step, the quit signals, and the ordered shutdown.

#include <QString>

#include <functional>

class QCoreApplication;

namespace StartUp
{
// Registers the types that travel in queued signals.
void RegisterMetaTypes();

// Prints "\nversion: <version>" once for every argument that reads "-VERSION" in upper case.
void PrintVersionForArguments(const QStringList& arguments, const QString& version);

// Runs one start-up step; anything it throws is logged and start-up goes on.
// Returns whether the step completed.
bool Guard(const QString& name, const std::function<void()>& step);

// SIGINT and SIGTERM end the event loop through the same path as QuitProgram().
void InstallQuitSignals(QCoreApplication* app);

// Asks the worker threads to quit in the fixed order and waits for them
// (bounded, so a stuck thread cannot hold the process forever).
void StopThreads();
} // namespace StartUp
