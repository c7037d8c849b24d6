/*
 * Relays received lines as a signal; the logging thread publishes the worker's address, and the
 * destructor withdraws it if it is still this worker's.
 */
#include "DebugLogWorker.h"

std::atomic<DebugLogWorker*> DebugLogWorker::s_Instance{nullptr};

DebugLogWorker::DebugLogWorker(QObject* parent) : QObject(parent) {}

DebugLogWorker::~DebugLogWorker()
{
    DebugLogWorker* self = this;
    s_Instance.compare_exchange_strong(self, nullptr);
}

DebugLogWorker* DebugLogWorker::Instance()
{
    return s_Instance.load(std::memory_order_acquire);
}

void DebugLogWorker::OnDebugMessage(QString line)
{
    emit DebugMessage(line);
}
