/*
 * Alternates between testing a condition, handling events and sleeping, until the condition holds
 * or time runs out.
 */
#include "support/WaitFor.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

bool WaitFor(const std::function<bool()>& done, int timeoutMs, int pollMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done())
    {
        // Looked at only after a failed test, so a condition that already holds succeeds even with
        // a timeout of 0.
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents();
        QThread::msleep(static_cast<unsigned long>(pollMs));
    }
    return true;
}
