#pragma once

// Runs the executor of one long operation on the operation thread.

#include "Instrument.h"
#include "StatusCodes.h"

#include <QObject>

class OperatorWorker : public QObject
{
    Q_OBJECT

public:
    explicit OperatorWorker(OperationId id, QObject* parent = nullptr);

    OperationId m_Id;

public slots:
    // Every worker receives every start; only the one of the operation acts.
    void SlotOpStart(OperationId id, uint32_t detail);

signals:
    void SignalOpDone(OperationId id, STATUS_T done);
};
