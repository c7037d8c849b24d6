// ThreadSanitizer build only: tells TSan about the Qt synchronisation our code
// relies on. Debian's Qt is not built with TSan and its QMutex, QWaitCondition
// and event queues work on futexes TSan cannot see, so every QMutex-guarded
// member and every queued call's arguments would look raced. The calls our
// code makes are redirected here (ld --wrap, see cmake/ZelDependencies.cmake)
// and annotated as acquire and release.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QFutureInterfaceBase>
#include <QMetaObject>
#include <QMutex>
#include <QReadWriteLock>
#include <QThread>
#include <QThreadPool>
#include <QWaitCondition>

#include <sanitizer/tsan_interface.h>

namespace
{
// One order for all posted work: a signal emitted or an event posted comes
// before every event handled after it. Coarser than Qt's per-thread queues, so
// it may hide a race between two threads that both pass events; it reports none
// that is not there.
char g_PostedWork;
// Likewise one order for the work handed to a thread pool: what the starting
// thread did comes before the task runs.
char g_PoolWork;
// And one for futures: what a task did before it reported its end comes
// before a wait for it, or a look that finds it finished.
char g_FutureDone;
// And one for connections: a connection made, with its slot object, comes before
// every emission and every sender's destruction after it (Qt reads its connection
// lists under a lock of its own).
char g_Connections;
} // namespace

extern "C"
{
    void __real__ZN6QMutex4lockEv(QMutex* self);
    void __real__ZN6QMutex6unlockEv(QMutex* self);
    bool __real__ZN6QMutex7tryLockEi(QMutex* self, int timeout);
    void __real__ZN11QBasicMutex12lockInternalEv(QBasicMutex* self);
    bool __real__ZN11QBasicMutex12lockInternalEi(QBasicMutex* self, int timeout);
    void __real__ZN11QBasicMutex14unlockInternalEv(QBasicMutex* self);
    bool __real__ZN14QWaitCondition4waitEP6QMutex14QDeadlineTimer(QWaitCondition* self, QMutex* m,
                                                                  QDeadlineTimer deadline);
    bool __real__ZN14QWaitCondition4waitEP6QMutexm(QWaitCondition* self, QMutex* m, unsigned long ms);

    void __wrap__ZN6QMutex4lockEv(QMutex* self)
    {
        __real__ZN6QMutex4lockEv(self);
        __tsan_acquire(self);
    }

    void __wrap__ZN6QMutex6unlockEv(QMutex* self)
    {
        __tsan_release(self);
        __real__ZN6QMutex6unlockEv(self);
    }

    bool __wrap__ZN6QMutex7tryLockEi(QMutex* self, int timeout)
    {
        const bool locked = __real__ZN6QMutex7tryLockEi(self, timeout);
        if (locked)
            __tsan_acquire(self);
        return locked;
    }

    // QBasicMutex's inline fast paths are atomics TSan sees; these are its slow paths.
    void __wrap__ZN11QBasicMutex12lockInternalEv(QBasicMutex* self)
    {
        __real__ZN11QBasicMutex12lockInternalEv(self);
        __tsan_acquire(self);
    }

    bool __wrap__ZN11QBasicMutex12lockInternalEi(QBasicMutex* self, int timeout)
    {
        const bool locked = __real__ZN11QBasicMutex12lockInternalEi(self, timeout);
        if (locked)
            __tsan_acquire(self);
        return locked;
    }

    void __wrap__ZN11QBasicMutex14unlockInternalEv(QBasicMutex* self)
    {
        __tsan_release(self);
        __real__ZN11QBasicMutex14unlockInternalEv(self);
    }

    // A wait gives the mutex up and takes it back.
    bool __wrap__ZN14QWaitCondition4waitEP6QMutex14QDeadlineTimer(QWaitCondition* self, QMutex* m,
                                                                  QDeadlineTimer deadline)
    {
        __tsan_release(m);
        const bool woken = __real__ZN14QWaitCondition4waitEP6QMutex14QDeadlineTimer(self, m, deadline);
        __tsan_acquire(m);
        return woken;
    }

    bool __wrap__ZN14QWaitCondition4waitEP6QMutexm(QWaitCondition* self, QMutex* m, unsigned long ms)
    {
        __tsan_release(m);
        const bool woken = __real__ZN14QWaitCondition4waitEP6QMutexm(self, m, ms);
        __tsan_acquire(m);
        return woken;
    }

    void __real__ZN14QReadWriteLock11lockForReadEv(QReadWriteLock* self);
    void __real__ZN14QReadWriteLock12lockForWriteEv(QReadWriteLock* self);
    void __real__ZN14QReadWriteLock6unlockEv(QReadWriteLock* self);

    // Readers and writers alike acquire and release: coarser than the lock
    // (readers seem ordered among themselves), never blind to a writer.
    void __wrap__ZN14QReadWriteLock11lockForReadEv(QReadWriteLock* self)
    {
        __real__ZN14QReadWriteLock11lockForReadEv(self);
        __tsan_acquire(self);
    }

    void __wrap__ZN14QReadWriteLock12lockForWriteEv(QReadWriteLock* self)
    {
        __real__ZN14QReadWriteLock12lockForWriteEv(self);
        __tsan_acquire(self);
    }

    void __wrap__ZN14QReadWriteLock6unlockEv(QReadWriteLock* self)
    {
        __tsan_release(self);
        __real__ZN14QReadWriteLock6unlockEv(self);
    }

    void __real__ZN11QMetaObject8activateEP7QObjectPKS_iPPv(QObject* sender, const QMetaObject* m, int index,
                                                            void** argv);
    void __real__ZN16QCoreApplication9postEventEP7QObjectP6QEventi(QObject* receiver, QEvent* event,
                                                                   int priority);
    bool __real__ZN7QObject5eventEP6QEvent(QObject* self, QEvent* event);
    bool __real__ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv(
        QObject* object, QtPrivate::QSlotObjectBase* slot, Qt::ConnectionType type, void* ret);

    void __wrap__ZN11QMetaObject8activateEP7QObjectPKS_iPPv(QObject* sender, const QMetaObject* m, int index,
                                                            void** argv)
    {
        __tsan_acquire(&g_Connections);
        __tsan_release(&g_PostedWork);
        __real__ZN11QMetaObject8activateEP7QObjectPKS_iPPv(sender, m, index, argv);
        // The copies of a queued call's arguments are made inside activate.
        __tsan_release(&g_PostedWork);
    }

    void __wrap__ZN16QCoreApplication9postEventEP7QObjectP6QEventi(QObject* receiver, QEvent* event,
                                                                   int priority)
    {
        __tsan_release(&g_PostedWork);
        __real__ZN16QCoreApplication9postEventEP7QObjectP6QEventi(receiver, event, priority);
    }

    // invokeMethod with a functor posts its call inside Qt, past the postEvent wrapper.
    bool __wrap__ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv(
        QObject* object, QtPrivate::QSlotObjectBase* slot, Qt::ConnectionType type, void* ret)
    {
        __tsan_release(&g_PostedWork);
        const bool invoked =
            __real__ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv(
                object, slot, type, ret);
        // A blocking call comes back once the receiver has run it (a semaphore inside Qt).
        __tsan_acquire(&g_PostedWork);
        return invoked;
    }
    // Queued calls and posted events reach our objects through QObject::event.
    bool __wrap__ZN7QObject5eventEP6QEvent(QObject* self, QEvent* event)
    {
        __tsan_acquire(&g_PostedWork);
        const bool handled = __real__ZN7QObject5eventEP6QEvent(self, event);
        // What the call did is seen by a caller that blocked on it.
        __tsan_release(&g_PostedWork);
        return handled;
    }

    // Our task threads are QThreads, whose own event handler takes their queued calls.
    bool __real__ZN7QThread5eventEP6QEvent(QThread* self, QEvent* event);
    bool __wrap__ZN7QThread5eventEP6QEvent(QThread* self, QEvent* event)
    {
        __tsan_acquire(&g_PostedWork);
        const bool handled = __real__ZN7QThread5eventEP6QEvent(self, event);
        __tsan_release(&g_PostedWork);
        return handled;
    }

    QMetaObject::Connection
    __real__ZN7QObject11connectImplEPKS_PPvS1_S3_PN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPKiPK11QMetaObject(
        const QObject* sender, void** signal, const QObject* receiver, void** slot,
        QtPrivate::QSlotObjectBase* slotObject, Qt::ConnectionType type, const int* types,
        const QMetaObject* senderMetaObject);
    QMetaObject::Connection
    __wrap__ZN7QObject11connectImplEPKS_PPvS1_S3_PN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPKiPK11QMetaObject(
        const QObject* sender, void** signal, const QObject* receiver, void** slot,
        QtPrivate::QSlotObjectBase* slotObject, Qt::ConnectionType type, const int* types,
        const QMetaObject* senderMetaObject)
    {
        __tsan_release(&g_Connections);
        return __real__ZN7QObject11connectImplEPKS_PPvS1_S3_PN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPKiPK11QMetaObject(
            sender, signal, receiver, slot, slotObject, type, types, senderMetaObject);
    }

    // A sender's destruction emits destroyed from inside Qt.
    void __real__ZN7QObjectD2Ev(QObject* self);
    void __wrap__ZN7QObjectD2Ev(QObject* self)
    {
        __tsan_acquire(&g_Connections);
        __real__ZN7QObjectD2Ev(self);
    }

    void __real__ZN11QThreadPool5startESt8functionIFvvEEi(QThreadPool* self, std::function<void()> work,
                                                          int priority);

    // The pool's queue is a QMutex inside Qt, past the wrappers above.
    void __wrap__ZN11QThreadPool5startESt8functionIFvvEEi(QThreadPool* self, std::function<void()> work,
                                                          int priority)
    {
        std::function<void()> run = [work = std::move(work)]
        {
            __tsan_acquire(&g_PoolWork);
            work();
        };
        __tsan_release(&g_PoolWork);
        __real__ZN11QThreadPool5startESt8functionIFvvEEi(self, std::move(run), priority);
    }

    // QtConcurrent::run's task reports its end from our code's template instance;
    // the waits and looks at the end read Qt's state out of sight.
    void __real__ZN20QFutureInterfaceBase14reportFinishedEv(QFutureInterfaceBase* self);
    void __wrap__ZN20QFutureInterfaceBase14reportFinishedEv(QFutureInterfaceBase* self)
    {
        __tsan_release(&g_FutureDone);
        __real__ZN20QFutureInterfaceBase14reportFinishedEv(self);
    }

    void __real__ZN20QFutureInterfaceBase15waitForFinishedEv(QFutureInterfaceBase* self);
    void __wrap__ZN20QFutureInterfaceBase15waitForFinishedEv(QFutureInterfaceBase* self)
    {
        __real__ZN20QFutureInterfaceBase15waitForFinishedEv(self);
        __tsan_acquire(&g_FutureDone);
    }

    bool __real__ZNK20QFutureInterfaceBase10isFinishedEv(const QFutureInterfaceBase* self);
    bool __wrap__ZNK20QFutureInterfaceBase10isFinishedEv(const QFutureInterfaceBase* self)
    {
        const bool finished = __real__ZNK20QFutureInterfaceBase10isFinishedEv(self);
        if (finished)
            __tsan_acquire(&g_FutureDone);
        return finished;
    }
}
