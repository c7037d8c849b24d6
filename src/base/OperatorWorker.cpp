/*
 * Turns a queued start into one executor call and reports its outcome. Whatever the executor
 * throws becomes a status, so the task still gets its SignalOpDone and can clear the in-progress
 * flag.
 */
#include "OperatorWorker.h"

#include "Debug.h"
#include "OperatorTask.h"

#include <QElapsedTimer>

#include <exception>

OperatorWorker::OperatorWorker(OperationId id, QObject* parent) : QObject(parent), m_Id(id) {}

void OperatorWorker::SlotOpStart(OperationId id, uint32_t detail)
{
    if (id != m_Id)
        return;
    QElapsedTimer elapsed;
    elapsed.start();
    DebugLog(QStringLiteral("Operation Started id %1").arg(id), this, false, DEBUG_INT);

    STATUS_T status = STATUS_OK;
    try
    {
        // Looked up again when the start is delivered, because the slot may have changed since
        // OpStart checked it.
        OperationExec exec = OperatorTask::Executor(id);
        if (exec == nullptr)
            throw STATUS_OP_INVALID_OPERATION;
        exec(detail);
    }
    catch (STATUS_T thrown)
    {
        // A thrown status is passed on unchanged; the two handlers below turn everything else into
        // STATUS_CPP_EXCEPTION.
        status = thrown;
        Error(QStringLiteral("Operation with id %1 failed").arg(id), status, this);
    }
    catch (const std::exception& e)
    {
        status = STATUS_CPP_EXCEPTION;
        Error(QStringLiteral("Operation with id %1 failed: %2").arg(id).arg(QString::fromUtf8(e.what())),
              status, this);
    }
    catch (...)
    {
        status = STATUS_CPP_EXCEPTION;
        Error("Operation Unknown C++ Failure", status, this);
    }
    emit SignalOpDone(id, status);
    DebugLog(QStringLiteral("Operation %1 was completed with status %2 in time ms: %3")
                 .arg(id)
                 .arg(status, 0, 16)
                 .arg(elapsed.elapsed()),
             this, false, DEBUG_INT);
}
