/*
 * Latches one fault at a time in an atomic and signals each change of it; also relays quit
 * requests and sets the clocks through the terminal manager. The status moves only between
 * STATUS_OK and one fault, by compare-and-exchange, so callers need no lock.
 */
#include "DataManager.h"

#include "DataManagerTask.h"
#include "TerminalManager.h"

std::atomic<DataManager*> DataManager::s_Instance{nullptr};

DataManager::DataManager(QObject* parent) : XObject(parent)
{
    m_SystemStatus.store(STATUS_OK);
    Debug(QStringLiteral("DataManager Init Complete"), INFO_INT);
}

DataManager* DataManager::Instance()
{
    return WorkerInstance<DataManagerTask>(s_Instance);
}

void DataManager::SetSystemStatus(STATUS_T status)
{
    STATUS_T expected = STATUS_OK;
    // The exchange succeeds only from STATUS_OK, so a second fault neither replaces the first nor
    // emits a signal.
    if (status != STATUS_OK && m_SystemStatus.compare_exchange_strong(expected, status))
        EmitSignalConfigUpdate();
}

void DataManager::ClearSystemStatus(STATUS_T status)
{
    STATUS_T expected = status;
    if (status != STATUS_OK && m_SystemStatus.compare_exchange_strong(expected, STATUS_OK))
        EmitSignalConfigUpdate();
}

void DataManager::emitQuit(int32_t status)
{
    emit Quit(status);
}

void DataManager::EmitSignalConfigUpdate()
{
    emit SignalConfigUpdate();
}

void DataManager::SetClock(const QString& dateText)
{
    TerminalManager* terminal = TerminalManager::Instance();
    terminal->Execute(QStringLiteral("date -s \"%1\"").arg(dateText));
    // Runs only when the first command did not throw, so a failed date is not copied to the
    // hardware clock.
    terminal->Execute(QStringLiteral("hwclock -w"));
}
