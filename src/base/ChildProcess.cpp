/*
 * A start counts only when Qt reports it and the process id is positive.
 */
#include "ChildProcess.h"

bool ChildProcess::WaitForChild(int msecs)
{
    if (!waitForStarted(msecs))
        return false;
    if (processId() > 0)
        return true;
    setProcessState(QProcess::NotRunning);
    return false;
}
