#pragma once

#include <QObject>
#include <QString>

#include <atomic>

// Lives on the logging thread and relays debug-output lines while the
// debug-output switch is on.
class DebugLogWorker : public QObject
{
    Q_OBJECT

public:
    explicit DebugLogWorker(QObject* parent = nullptr);
    ~DebugLogWorker() override;

    // The worker of the running logging thread, or null before it runs.
    static DebugLogWorker* Instance();

public slots:
    void OnDebugMessage(QString line);

signals:
    void DebugMessage(QString line);

private:
    static std::atomic<DebugLogWorker*> s_Instance;
    friend class DebugLoggerTask;
};
