/*
 * Starts the LED thread's worker: builds LedsUI on that thread, publishes its address, then wires
 * its signals.
 */
#include "LedsUITask.h"

#include "LedsUI.h"

std::atomic<LedsUITask*> LedsUITask::s_Instance{nullptr};

LedsUITask::LedsUITask(QObject* parent) : TaskThread(parent) {}

LedsUITask* LedsUITask::Instance()
{
    return TaskInstance(s_Instance);
}

LedsUITask* LedsUITask::Existing()
{
    return s_Instance.load(std::memory_order_acquire);
}

void LedsUITask::run()
{
    RunWorker(
        []
        {
            // On the heap and never destroyed: the command thread keeps its address.
            auto* leds = new LedsUI();
            // Release pairs with the acquire load in LedsUI::Existing, so a thread that sees the
            // address sees the finished constructor's writes.
            LedsUI::s_Instance.store(leds, std::memory_order_release);
            leds->Debug(QStringLiteral("LedsUI Thread is Running: %1")
                            .arg(reinterpret_cast<quintptr>(QThread::currentThreadId())),
                        INFO_INT);
            leds->Connect();
        });
}
