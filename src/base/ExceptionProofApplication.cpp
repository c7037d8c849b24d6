/*
 * Wraps event delivery so that an exception from a handler ends in a synced log line, and the
 * event is reported as not handled.
 */
#include "ExceptionProofApplication.h"

#include "Debug.h"

#include <exception>

ExceptionProofApplication::ExceptionProofApplication(int& argc, char** argv) : QCoreApplication(argc, argv) {}

bool ExceptionProofApplication::notify(QObject* receiver, QEvent* event)
{
    try
    {
        return QCoreApplication::notify(receiver, event);
    }
    catch (const std::exception& e)
    {
        DebugLog(QStringLiteral("Unhandled exception: %1").arg(QString::fromUtf8(e.what())), nullptr, true,
                 ERROR_INT);
    }
    catch (STATUS_T status)
    {
        // Hexadecimal, padded to two digits: a status of 5 is logged as "05".
        DebugLog(QStringLiteral("Unhandled exception: %1").arg(status, 2, 16, QLatin1Char('0')), nullptr,
                 true, ERROR_INT);
    }
    catch (...)
    {
        DebugLog("Unhandled exception", nullptr, true, ERROR_INT);
    }
    return false;
}
