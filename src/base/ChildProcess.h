#pragma once

// A QProcess that can tell whether a child process really exists. Qt's fork
// wrapper (forkfd) can report a start whose clone() failed with the process
// id left at -1 (seen under user-mode emulators that refuse CLONE_PIDFD);
// Qt's kill(), terminate() and destructor would then signal pid -1, every
// process the user may signal. Such a start is abandoned instead.

#include <QProcess>

class ChildProcess : public QProcess
{
public:
    using QProcess::QProcess;

    // waitForStarted() with a real child; a start without one is put back
    // to not running, nothing signalled, and counts as failed.
    bool WaitForChild(int msecs = 30000);
};
