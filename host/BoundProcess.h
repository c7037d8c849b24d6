#pragma once

// A QProcess whose program ends with the process that started it, however
// that ends (SIGKILL included): the child asks the kernel for SIGKILL at its
// parent's death before the program is executed. The kernel takes the death
// of the thread that started it for the parent's, so start it from a thread
// that outlives the program (the main thread).

#include <QProcess>

#include <sys/types.h>

class BoundProcess : public QProcess
{
public:
    explicit BoundProcess(QObject* parent = nullptr);

protected:
    void setupChildProcess() override;

private:
    pid_t m_Starter;
};
