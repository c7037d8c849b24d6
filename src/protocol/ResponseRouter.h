#pragma once

// Hands each response to the one source whose entity id it carries, in
// constant time, instead of offering it to every source. Sources register
// under their id; a dispatcher's Response signal is connected here once.
// A response for an id that is not registered (a source that has gone) is
// dropped without a trace.

#include "EventDefs.h"

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QUuid>

class CommInterface;

class ResponseRouter
{
public:
    static ResponseRouter& Instance();

    void Add(const QUuid& id, CommInterface* source);
    void Remove(const QUuid& id);
    // Queues the response to its source's thread; nothing when it has gone.
    void Deliver(const ResponseData& response);

    // Connects the dispatcher's Response signal to Deliver, once per dispatcher.
    template <typename Dispatcher> void Attach(Dispatcher* dispatcher)
    {
        {
            QMutexLocker lock(&m_Lock);
            if (m_Dispatchers.contains(dispatcher))
                return;
            m_Dispatchers.insert(dispatcher);
        }
        // Direct: the lookup runs on the dispatcher's thread as it emits.
        QObject::connect(
            dispatcher, &Dispatcher::Response, dispatcher, [this](const ResponseData& r) { Deliver(r); },
            Qt::DirectConnection);
        QObject::connect(dispatcher, &QObject::destroyed, [this](QObject* gone) { Detach(gone); });
    }

private:
    void Detach(QObject* dispatcher);

    QMutex m_Lock;
    QHash<QUuid, CommInterface*> m_Sources;
    QSet<QObject*> m_Dispatchers;
};
