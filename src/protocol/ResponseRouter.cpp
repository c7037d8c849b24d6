#include "ResponseRouter.h"

#include "CommInterface.h"
#include "base/InstrumentHelpers.h"

#include <QMetaObject>
#include <QMutexLocker>

ResponseRouter& ResponseRouter::Instance()
{
    static ResponseRouter router;
    return router;
}

void ResponseRouter::Add(const QUuid& id, CommInterface* source)
{
    QMutexLocker lock(&m_Lock);
    m_Sources.insert(id, source);
}

void ResponseRouter::Remove(const QUuid& id)
{
    QMutexLocker lock(&m_Lock);
    m_Sources.remove(id);
}

void ResponseRouter::Deliver(const ResponseData& response)
{
    // Posted under the lock: a source removes itself (at the latest in its
    // destructor) under it too, so the target cannot go while this runs, and
    // its destruction discards the posted call.
    QMutexLocker lock(&m_Lock);
    CommInterface* target = m_Sources.value(response.m_EntityID, nullptr);
    if (target == nullptr)
    {
        // No one to answer: a requested quit still happens.
        if (response.m_QuitAfterAnswer)
            ExitProgram(0);
        return;
    }
    QMetaObject::invokeMethod(
        target, [target, response] { target->OnResponse(response); }, Qt::QueuedConnection);
}

void ResponseRouter::Detach(QObject* dispatcher)
{
    QMutexLocker lock(&m_Lock);
    m_Dispatchers.remove(dispatcher);
}
