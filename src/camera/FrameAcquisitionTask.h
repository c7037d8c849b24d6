#pragma once

#include "base/TaskThread.h"

// The frame acquisition's thread, raised to the highest priority at start-up.
class FrameAcquisitionTask : public TaskThread
{
    Q_OBJECT

public:
    static FrameAcquisitionTask* Instance();
    static FrameAcquisitionTask* Existing();

protected:
    void run() override;

private:
    explicit FrameAcquisitionTask(QObject* parent);
    template <typename Task> friend Task* TaskInstance(std::atomic<Task*>& slot);

    static std::atomic<FrameAcquisitionTask*> s_Instance;
};
