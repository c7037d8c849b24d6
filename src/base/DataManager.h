#pragma once

// Holds the system status (the first fatal error of the run) and emits the
// quit request and the configuration-update signal.

#include "StatusCodes.h"
#include "XObject.h"

#include <atomic>

class DataManager : public XObject
{
    Q_OBJECT

public:
    // The worker of DataManagerTask, starting the task on first use.
    // Throws STATUS_FAILED_TO_INIT when it could not be built.
    static DataManager* Instance();

    // Keeps only the first status that is not STATUS_OK, and signals the change.
    void SetSystemStatus(STATUS_T status);
    // Clears the system status when it holds `status`: the fault it recorded is over.
    void ClearSystemStatus(STATUS_T status);
    STATUS_T SystemStatus() const { return m_SystemStatus.load(); }

    void emitQuit(int32_t status);

    // Sets the system clock ("date -s" with the text as one quoted argument)
    // and then the hardware clock ("hwclock -w") through the shell bridge.
    // A tool that fails or does not answer throws its status.
    void SetClock(const QString& dateText);

public slots:
    void EmitSignalConfigUpdate();

signals:
    void Quit(int32_t status);
    void SignalConfigUpdate();

private:
    explicit DataManager(QObject* parent = nullptr);
    friend class DataManagerTask;

    static std::atomic<DataManager*> s_Instance;
    std::atomic<STATUS_T> m_SystemStatus{STATUS_OK};
};
