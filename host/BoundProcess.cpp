#include "host/BoundProcess.h"

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

BoundProcess::BoundProcess(QObject* parent) : QProcess(parent), m_Starter(::getpid()) {}

void BoundProcess::setupChildProcess()
{
    // Between fork and exec: only async-signal-safe calls. A starter that died
    // before the request was made has already left the child to another parent.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != m_Starter)
        ::_exit(127);
}
