// ThreadSanitizer build only: tells TSan about the Qt synchronisation our code
// relies on. Debian's Qt is not built with TSan and its QMutex, QWaitCondition,
// QSemaphore, event queues, thread pool and futures work on futexes TSan cannot
// see, so every QMutex-guarded member and every queued call's arguments would
// look raced. The calls our code makes are redirected here (ld --wrap, see
// cmake/sanitizers/ZelTsan.cmake) and annotated as acquire and release.
//
// Every edge is per object, as Qt gives it: a lock's unlock before its next
// lock; an emission before the calls it queued (each on its event); a
// postEvent before that event's handling; an invokeMethod by name or a
// deleteLater to an object before the posted calls and the deletion it runs;
// a slot object's making before its calls, and its calls before its end; a
// pool start before that task runs; a future's end before the waits on that
// future; a thread's end before the waits on that thread. A direct call or a
// sent event borrows none of them. Two threads that share none of these
// objects stay unordered, so a race between them is reported
// (docs/testing.md lists what is left out). The Qt calls our code makes on
// its own raw bytes say what they read and write (at the end of this file).

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QEventLoop>
#include <QFutureInterfaceBase>
#include <QIODevice>
#include <QMetaObject>
#include <QMetaType>
#include <QMutex>
#include <QReadWriteLock>
#include <QRunnable>
#include <QSemaphore>
#include <QString>
#include <QThread>
#include <QThreadPool>
#include <QWaitCondition>

#include <opencv2/core.hpp>

#include <sanitizer/tsan_interface.h>

#include <dlfcn.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>

extern "C"
{
    // TSan's own annotations (its runtime defines them).
    void AnnotateIgnoreReadsBegin(const char* file, int line);
    void AnnotateIgnoreReadsEnd(const char* file, int line);
    // The sanitizer allocator's (GCC installs no header for them).
    int __sanitizer_install_malloc_and_free_hooks(void (*allocated)(const volatile void*, size_t),
                                                  void (*freed)(const volatile void*));
    size_t __sanitizer_get_allocated_size(const volatile void* block);
    void __tsan_read_range(const void* address, unsigned long size);
    void __tsan_write_range(void* address, unsigned long size);
}

namespace
{
// OpenCV's parallel loops hand their stripes to TBB's workers, whose hand-offs
// TSan cannot see: this build runs every loop on the calling thread.
[[maybe_unused]] const bool g_OpenCvOnTheCallingThread = []
{
    cv::setNumThreads(0);
    return true;
}();

// The sync addresses of an object, a byte apart from it and from each other,
// inside its first eight bytes (a QObject's vtable pointer, a future's mutex's
// one word): never a lock's own address, which the lock annotations use.
enum Edge
{
    POSTED = 1, // an invokeMethod or deleteLater to an object, before its posted calls and deletion
    HANDLED,    // the queued calls an object ran, before a blocking call by name returns
    QUIT,       // a thread's or a loop's end asked, before its loop returns
    POOL_DONE,  // a pool's tasks, before a wait that sees the pool done
    THREAD_END, // a QThread's end, before a wait that sees it ended
};

void* Key(const QObject* object, Edge edge)
{
    return const_cast<char*>(reinterpret_cast<const char*>(object)) + edge;
}

enum FutureEdge
{
    FUTURE_DONE = 1, // a future's end, before the waits and looks that see it
    TASK_START,      // a QtConcurrent task's start, before it runs
    RESULTS_HELD,    // each holder's use of the results, before the last one frees them
};

// A future's state is shared by the task's QFutureInterface and every QFuture
// copied from it; its mutex is the one address they have in common.
void* FutureKey(const QFutureInterfaceBase* future, FutureEdge edge)
{
    return reinterpret_cast<char*>(future->mutex()) + edge;
}

// Qt's private QAbstractMetaCallEvent and QMetaCallEvent, the event of a queued
// call: its sender, or null for invokeMethod, and its size. Copied from Qt
// 5.15's qobject_p.h (the same from 5.15.0 to 5.15.8, Debian bookworm's
// qtbase5-dev); another Qt must be read again before this is trusted with it.
static_assert(QT_VERSION >= QT_VERSION_CHECK(5, 15, 0) && QT_VERSION < QT_VERSION_CHECK(5, 16, 0),
              "MetaCallEventView is Qt 5.15's QAbstractMetaCallEvent: read qobject_p.h of this Qt again");
struct MetaCallEventView : QEvent
{
    int signalId;
    const QObject* sender;
    QSemaphore* semaphore;
};
static_assert(sizeof(QEvent) == 24,
              "QEvent as Qt 5.15 has it: a vtable, its private part, its type and flags");
// QMetaCallEvent: the view, then its slot object, arguments, call function,
// argument count and method offsets, then room for three arguments inline.
struct MetaCallEventLayout : MetaCallEventView
{
    struct Data
    {
        void* slotObject;
        void** arguments;
        void* callFunction;
        int argumentCount;
        ushort methodOffset;
        ushort methodRelative;
    } data;
    char preallocated[3 * (sizeof(void*) + sizeof(int))];
};
constexpr size_t META_CALL_EVENT_SIZE = sizeof(MetaCallEventLayout);
static_assert(META_CALL_EVENT_SIZE == 112, "QMetaCallEvent as Qt 5.15 lays it out");

// A value of this thread's, set for a scope.
template <typename T> class ThreadScope
{
public:
    ThreadScope(T& variable, T value) : m_Variable(variable), m_Outer(variable) { m_Variable = value; }
    ~ThreadScope() { m_Variable = m_Outer; }
    ThreadScope(const ThreadScope&) = delete;
    ThreadScope& operator=(const ThreadScope&) = delete;

private:
    T& m_Variable;
    T m_Outer;
};

// Where a queued call copies its arguments (inside Qt, past its event's
// release), the copies of our types run our constructors: each copy made
// for an emission or a queued invokeMethod releases that call's key, so the
// slot that reads it sees the copy whole. An invokeMethod by name sets its
// key here; an emission's calls each have their event's (below).
thread_local void* t_CopyKey = nullptr;

// Inside an emission of ours, outside the slots it calls directly and the
// constructors it copies with: the blocks of a queued call's event size made
// there, the last and the one before it.
struct Emission
{
    bool active = false;
    const volatile void* last = nullptr;
    const volatile void* previous = nullptr;
};
thread_local Emission t_Emission;

// The sync address of one posted event, inside its vtable pointer.
void* EventKey(const volatile void* event)
{
    return const_cast<char*>(reinterpret_cast<const volatile char*>(event)) + 1;
}

// An emission queues each call as an event that Qt allocates and posts inside
// the emission, out of sight; the allocator tells us of each block. A block of
// a queued call's event size made by an emission is released as an event's key
// there, before the post: one that is no event (a copy of an argument that
// size) is never acquired.
void Allocated(const volatile void* block, size_t size)
{
    if (t_Emission.active && size == META_CALL_EVENT_SIZE)
    {
        __tsan_release(EventKey(block));
        t_Emission.previous = t_Emission.last;
        t_Emission.last = block;
    }
}

// The key an argument copy at `where` releases: within an emission, that of the
// call's event, allocated before the copy's own block (which may be its size).
void* CopyKeyFor(const void* where)
{
    if (!t_Emission.active)
        return t_CopyKey;
    const volatile void* event = t_Emission.last == where ? t_Emission.previous : t_Emission.last;
    return event != nullptr ? EventKey(event) : nullptr;
}

void Freed(const volatile void*) {}

[[maybe_unused]] const bool g_AllocationsSeen =
    __sanitizer_install_malloc_and_free_hooks(&Allocated, &Freed) != 0;

// Qt delivers every event, to every object of any class and in every thread,
// through QCoreApplication::notifyInternal2, which first runs the callbacks
// registered for it: this one takes, as the receiver's thread starts on an
// event, what was released for that very event (a postEvent of ours, or the
// emission that queued the call it carries), or for a call posted to the
// receiver (by invokeMethod) or its deletion (deleteLater). A direct call and
// a sent event acquire nothing.
bool EventStarts(void** data)
{
    auto* receiver = static_cast<QObject*>(data[0]);
    auto* event = static_cast<QEvent*>(data[1]);
    __tsan_acquire(EventKey(event));
    // The event was written inside Qt by the posting thread: read past TSan.
    AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
    const QEvent::Type type = event->type();
    const QObject* sender =
        type == QEvent::MetaCall ? static_cast<MetaCallEventView*>(event)->sender : nullptr;
    AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
    if (sender != nullptr)
    {
        // A queued emission's edge is its event's key alone: its size must be the one watched for.
        const size_t size = __sanitizer_get_allocated_size(event);
        if (size != META_CALL_EVENT_SIZE)
        {
            std::fprintf(
                stderr,
                "TsanQtLocks: a queued call's event is %zu bytes, not %zu: read Qt's qobject_p.h again\n",
                size, META_CALL_EVENT_SIZE);
            std::abort();
        }
    }
    else if (type == QEvent::MetaCall || type == QEvent::DeferredDelete)
        __tsan_acquire(Key(receiver, POSTED));
    return false; // not handled here: Qt delivers it
}

[[maybe_unused]] const bool g_EventStartsRegistered =
    QInternal::registerCallback(QInternal::EventNotifyCallback, &EventStarts);

// After a queued call: what it did comes before the return of a blocking call
// by name.
void Handled(QObject* self, QEvent::Type type)
{
    if (type == QEvent::MetaCall)
        __tsan_release(Key(self, HANDLED));
}

// The event's type, read past TSan as above, before the handler can delete it.
QEvent::Type TypeOf(const QEvent* event)
{
    AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
    const QEvent::Type type = event->type();
    AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
    return type;
}

// Every slot object our code hands to Qt (a connect() to a functor or a member
// function, an invokeMethod of a functor) is wrapped in one of these, so that
// its calls and its end are in sight whatever object receives them (Qt's own
// classes handle their events past the wrappers below): its making comes
// before each call and its end, each call before its end (Qt ends it in
// whichever thread drops its last reference, out of sight). An invokeMethod's
// slot object is made for that call alone. A call borrows nothing else: what
// queued it is the event's (EventStarts), and a direct call has no edge to
// the threads that emitted or posted before it.
class AnnotatedSlot : public QtPrivate::QSlotObjectBase
{
public:
    explicit AnnotatedSlot(QtPrivate::QSlotObjectBase* inner) : QSlotObjectBase(&Impl), m_Inner(inner)
    {
        __tsan_release(Made());
    }

private:
    // Inside the reference count's padding: no lock's address, no atomic's.
    void* Made() { return reinterpret_cast<char*>(this) + 5; }
    void* Used() { return reinterpret_cast<char*>(this) + 6; }

    static void Impl(int which, QSlotObjectBase* base, QObject* receiver, void** args, bool* ret)
    {
        auto* self = static_cast<AnnotatedSlot*>(base);
        switch (which)
        {
        case Destroy:
            __tsan_acquire(self->Made());
            __tsan_acquire(self->Used());
            self->m_Inner->destroyIfLastRef();
            delete self;
            break;
        case Call:
        {
            __tsan_acquire(self->Made());
            // A slot called directly is no part of the emission: what it allocates
            // or copies of our types is no queued call's.
            const ThreadScope<Emission> called(t_Emission, Emission{});
            const ThreadScope<void*> noCopies(t_CopyKey, nullptr);
            self->m_Inner->call(receiver, args);
            __tsan_release(self->Used());
            break;
        }
        case Compare:
            *ret = self->m_Inner->compare(args);
            break;
        }
    }

    QtPrivate::QSlotObjectBase* m_Inner;
};
static_assert(sizeof(QtPrivate::QSlotObjectBase) == 2 * sizeof(void*), "a reference count and a function");

using Constructor = void* (*)(void*, const void*);
constexpr size_t MAX_COPIED_TYPES = 512;
std::array<std::atomic<Constructor>, MAX_COPIED_TYPES> g_Constructors{};
std::atomic<size_t> g_ConstructorCount{0};

template <size_t N> void* CopyingConstructor(void* where, const void* copy)
{
    void* const key = copy != nullptr ? CopyKeyFor(where) : nullptr;
    void* made = nullptr;
    {
        // What the type's own constructor allocates is no event.
        const ThreadScope<Emission> constructing(t_Emission, Emission{});
        made = g_Constructors[N].load(std::memory_order_relaxed)(where, copy);
    }
    if (key != nullptr)
        __tsan_release(key);
    return made;
}

template <size_t... N>
constexpr std::array<Constructor, sizeof...(N)> CopyingConstructors(std::index_sequence<N...>)
{
    return {&CopyingConstructor<N>...};
}
constexpr std::array<Constructor, MAX_COPIED_TYPES> COPYING_CONSTRUCTORS =
    CopyingConstructors(std::make_index_sequence<MAX_COPIED_TYPES>{});

// The constructor Qt is given for a type: ours around the type's own, one
// slot per constructor (types register more than once).
Constructor CopyingConstructorFor(Constructor constructor)
{
    if (constructor == nullptr)
        return nullptr;
    const size_t count = g_ConstructorCount.load(std::memory_order_relaxed);
    for (size_t i = 0; i < count; ++i)
    {
        if (g_Constructors[i].load(std::memory_order_relaxed) == constructor)
            return COPYING_CONSTRUCTORS[i];
    }
    // Two registrations at once may each take a slot: no harm.
    const size_t slot = g_ConstructorCount.fetch_add(1, std::memory_order_relaxed);
    if (slot >= MAX_COPIED_TYPES)
    {
        std::fprintf(stderr, "TsanQtLocks: more than %zu meta types; raise MAX_COPIED_TYPES\n",
                     MAX_COPIED_TYPES);
        std::abort();
    }
    g_Constructors[slot].store(constructor, std::memory_order_relaxed);
    return COPYING_CONSTRUCTORS[slot];
}

// A task handed to a pool: its own address is the key of its start, which it
// acquires before it reads anything of itself.
struct PoolTask
{
    std::function<void()> work;
    const QThreadPool* pool;

    void operator()()
    {
        __tsan_acquire(this);
        work();
        __tsan_release(Key(pool, POOL_DONE));
    }
};

// The task as the pool receives it; released once it sits at its final address
// (a std::function keeps a task this large on the heap, and moves the pointer).
std::function<void()> Started(std::function<void()> work, const QThreadPool* pool)
{
    static_assert(sizeof(PoolTask) > 2 * sizeof(void*), "a PoolTask must not fit in a std::function itself");
    std::function<void()> task = PoolTask{std::move(work), pool};
    __tsan_release(task.target<PoolTask>());
    return task;
}

// A QtConcurrent task is its own future's interface: its run starts by asking
// whether it was cancelled.
void StartingRunnable(QRunnable* runnable)
{
    if (const auto* future = dynamic_cast<const QFutureInterfaceBase*>(runnable))
        __tsan_release(FutureKey(future, TASK_START));
}

// What a Qt call reads of our chars, their count given or up to the zero.
void ReadChars(const char* data, int size)
{
    if (data != nullptr)
        __tsan_read_range(data, size < 0 ? std::strlen(data) : size_t(size));
}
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

    // A semaphore's release comes before the acquires it lets through.
    void __real__ZN10QSemaphore7acquireEi(QSemaphore* self, int n);
    bool __real__ZN10QSemaphore10tryAcquireEi(QSemaphore* self, int n);
    bool __real__ZN10QSemaphore10tryAcquireEii(QSemaphore* self, int n, int timeout);
    void __real__ZN10QSemaphore7releaseEi(QSemaphore* self, int n);

    void __wrap__ZN10QSemaphore7acquireEi(QSemaphore* self, int n)
    {
        __real__ZN10QSemaphore7acquireEi(self, n);
        __tsan_acquire(self);
    }

    bool __wrap__ZN10QSemaphore10tryAcquireEi(QSemaphore* self, int n)
    {
        const bool acquired = __real__ZN10QSemaphore10tryAcquireEi(self, n);
        if (acquired)
            __tsan_acquire(self);
        return acquired;
    }

    bool __wrap__ZN10QSemaphore10tryAcquireEii(QSemaphore* self, int n, int timeout)
    {
        const bool acquired = __real__ZN10QSemaphore10tryAcquireEii(self, n, timeout);
        if (acquired)
            __tsan_acquire(self);
        return acquired;
    }

    void __wrap__ZN10QSemaphore7releaseEi(QSemaphore* self, int n)
    {
        __tsan_release(self);
        __real__ZN10QSemaphore7releaseEi(self, n);
    }

    // An emission comes before the calls it queues: each one's event is
    // released as Qt allocates it inside the emission (Allocated), and the
    // copies of its arguments release it again.
    void __real__ZN11QMetaObject8activateEP7QObjectPKS_iPPv(QObject* sender, const QMetaObject* m, int index,
                                                            void** argv);
    void __wrap__ZN11QMetaObject8activateEP7QObjectPKS_iPPv(QObject* sender, const QMetaObject* m, int index,
                                                            void** argv)
    {
        const ThreadScope<Emission> emitting(t_Emission, Emission{true, nullptr, nullptr});
        __real__ZN11QMetaObject8activateEP7QObjectPKS_iPPv(sender, m, index, argv);
    }

    void __real__ZN16QCoreApplication9postEventEP7QObjectP6QEventi(QObject* receiver, QEvent* event,
                                                                   int priority);
    void __wrap__ZN16QCoreApplication9postEventEP7QObjectP6QEventi(QObject* receiver, QEvent* event,
                                                                   int priority)
    {
        __tsan_release(EventKey(event));
        __real__ZN16QCoreApplication9postEventEP7QObjectP6QEventi(receiver, event, priority);
    }

    void __real__ZN7QObject11deleteLaterEv(QObject* self);
    void __wrap__ZN7QObject11deleteLaterEv(QObject* self)
    {
        __tsan_release(Key(self, POSTED));
        __real__ZN7QObject11deleteLaterEv(self);
    }

    // invokeMethod with a functor posts its call inside Qt, past the postEvent wrapper.
    bool
    __real__ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv(
        QObject* object, QtPrivate::QSlotObjectBase* slot, Qt::ConnectionType type, void* ret);
    bool
    __wrap__ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv(
        QObject* object, QtPrivate::QSlotObjectBase* slot, Qt::ConnectionType type, void* ret)
    {
        // The call's edge is its own slot object's making. A blocking call's end
        // comes back with the slot object's end, which the caller's thread makes
        // once the receiver has run it.
        return __real__ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv(
            object, slot != nullptr ? new AnnotatedSlot(slot) : nullptr, type, ret);
    }

    // invokeMethod by name copies its arguments inside Qt.
    bool
    __real__ZN11QMetaObject12invokeMethodEP7QObjectPKcN2Qt14ConnectionTypeE22QGenericReturnArgument16QGenericArgumentS7_S7_S7_S7_S7_S7_S7_S7_S7_(
        QObject* object, const char* member, Qt::ConnectionType type, QGenericReturnArgument ret,
        QGenericArgument a0, QGenericArgument a1, QGenericArgument a2, QGenericArgument a3,
        QGenericArgument a4, QGenericArgument a5, QGenericArgument a6, QGenericArgument a7,
        QGenericArgument a8, QGenericArgument a9);
    bool
    __wrap__ZN11QMetaObject12invokeMethodEP7QObjectPKcN2Qt14ConnectionTypeE22QGenericReturnArgument16QGenericArgumentS7_S7_S7_S7_S7_S7_S7_S7_S7_(
        QObject* object, const char* member, Qt::ConnectionType type, QGenericReturnArgument ret,
        QGenericArgument a0, QGenericArgument a1, QGenericArgument a2, QGenericArgument a3,
        QGenericArgument a4, QGenericArgument a5, QGenericArgument a6, QGenericArgument a7,
        QGenericArgument a8, QGenericArgument a9)
    {
        __tsan_release(Key(object, POSTED));
        bool invoked = false;
        {
            const ThreadScope<Emission> notAnEmission(t_Emission, Emission{});
            const ThreadScope<void*> copies(t_CopyKey, Key(object, POSTED));
            invoked =
                __real__ZN11QMetaObject12invokeMethodEP7QObjectPKcN2Qt14ConnectionTypeE22QGenericReturnArgument16QGenericArgumentS7_S7_S7_S7_S7_S7_S7_S7_S7_(
                    object, member, type, ret, a0, a1, a2, a3, a4, a5, a6, a7, a8, a9);
        }
        if (type == Qt::BlockingQueuedConnection)
            __tsan_acquire(Key(object, HANDLED));
        return invoked;
    }

    // Queued calls reach our objects through their event handlers, after EventStarts.
    bool __real__ZN7QObject5eventEP6QEvent(QObject* self, QEvent* event);
    bool __wrap__ZN7QObject5eventEP6QEvent(QObject* self, QEvent* event)
    {
        const QEvent::Type type = TypeOf(event);
        const bool handled = __real__ZN7QObject5eventEP6QEvent(self, event);
        Handled(self, type);
        return handled;
    }

    // Our task threads are QThreads, whose own event handler takes their queued calls.
    bool __real__ZN7QThread5eventEP6QEvent(QThread* self, QEvent* event);
    bool __wrap__ZN7QThread5eventEP6QEvent(QThread* self, QEvent* event)
    {
        const QEvent::Type type = TypeOf(event);
        const bool handled = __real__ZN7QThread5eventEP6QEvent(self, event);
        Handled(self, type);
        return handled;
    }

    // And our application, QCoreApplication's.
    bool __real__ZN16QCoreApplication5eventEP6QEvent(QCoreApplication* self, QEvent* event);
    bool __wrap__ZN16QCoreApplication5eventEP6QEvent(QCoreApplication* self, QEvent* event)
    {
        const QEvent::Type type = TypeOf(event);
        const bool handled = __real__ZN16QCoreApplication5eventEP6QEvent(self, event);
        Handled(self, type);
        return handled;
    }

    // A connection's slot object, made by our code, is handed to Qt wrapped.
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
        return __real__ZN7QObject11connectImplEPKS_PPvS1_S3_PN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPKiPK11QMetaObject(
            sender, signal, receiver, slot, slotObject != nullptr ? new AnnotatedSlot(slotObject) : nullptr,
            type, types, senderMetaObject);
    }

    // The copies a queued call makes of our types' arguments.
    int
    __real__ZN9QMetaType22registerNormalizedTypeERK10QByteArrayPFvPvEPFS3_S3_PKvEi6QFlagsINS_8TypeFlagEEPK11QMetaObject(
        const QByteArray& name, void (*destructor)(void*), Constructor constructor, int size,
        QMetaType::TypeFlags flags, const QMetaObject* metaObject);
    int
    __wrap__ZN9QMetaType22registerNormalizedTypeERK10QByteArrayPFvPvEPFS3_S3_PKvEi6QFlagsINS_8TypeFlagEEPK11QMetaObject(
        const QByteArray& name, void (*destructor)(void*), Constructor constructor, int size,
        QMetaType::TypeFlags flags, const QMetaObject* metaObject)
    {
        return __real__ZN9QMetaType22registerNormalizedTypeERK10QByteArrayPFvPvEPFS3_S3_PKvEi6QFlagsINS_8TypeFlagEEPK11QMetaObject(
            name, destructor, CopyingConstructorFor(constructor), size, flags, metaObject);
    }

    // A thread's end comes before a wait that sees it ended. Qt ends a QThread
    // inside itself (a detached thread, a wait condition of its own); the last
    // thing it does there that we can see is to drop the thread's glib event
    // context, after the thread's own code and its thread storage.
    void g_main_context_pop_thread_default(void* context)
    {
        using Pop = void (*)(void*);
        static const Pop pop = reinterpret_cast<Pop>(dlsym(RTLD_NEXT, "g_main_context_pop_thread_default"));
        if (QThread* thread = QThread::currentThread())
            __tsan_release(Key(thread, THREAD_END));
        pop(context);
    }

    bool __real__ZN7QThread4waitE14QDeadlineTimer(QThread* self, QDeadlineTimer deadline);
    bool __wrap__ZN7QThread4waitE14QDeadlineTimer(QThread* self, QDeadlineTimer deadline)
    {
        const bool ended = __real__ZN7QThread4waitE14QDeadlineTimer(self, deadline);
        if (ended)
            __tsan_acquire(Key(self, THREAD_END));
        return ended;
    }

    bool __real__ZN7QThread4waitEm(QThread* self, unsigned long ms);
    bool __wrap__ZN7QThread4waitEm(QThread* self, unsigned long ms)
    {
        const bool ended = __real__ZN7QThread4waitEm(self, ms);
        if (ended)
            __tsan_acquire(Key(self, THREAD_END));
        return ended;
    }

    bool __real__ZNK7QThread10isFinishedEv(const QThread* self);
    bool __wrap__ZNK7QThread10isFinishedEv(const QThread* self)
    {
        const bool finished = __real__ZNK7QThread10isFinishedEv(self);
        if (finished)
            __tsan_acquire(Key(self, THREAD_END));
        return finished;
    }

    bool __real__ZNK7QThread9isRunningEv(const QThread* self);
    bool __wrap__ZNK7QThread9isRunningEv(const QThread* self)
    {
        const bool running = __real__ZNK7QThread9isRunningEv(self);
        if (!running)
            __tsan_acquire(Key(self, THREAD_END));
        return running;
    }

    // A loop's end asked by another thread comes before that loop returns.
    void __real__ZN7QThread4exitEi(QThread* self, int code);
    void __wrap__ZN7QThread4exitEi(QThread* self, int code)
    {
        __tsan_release(Key(self, QUIT));
        __real__ZN7QThread4exitEi(self, code);
    }

    void __real__ZN7QThread4quitEv(QThread* self);
    void __wrap__ZN7QThread4quitEv(QThread* self)
    {
        __tsan_release(Key(self, QUIT));
        __real__ZN7QThread4quitEv(self);
    }

    int __real__ZN7QThread4execEv(QThread* self);
    int __wrap__ZN7QThread4execEv(QThread* self)
    {
        const int code = __real__ZN7QThread4execEv(self);
        __tsan_acquire(Key(self, QUIT));
        return code;
    }

    void __real__ZN10QEventLoop4exitEi(QEventLoop* self, int code);
    void __wrap__ZN10QEventLoop4exitEi(QEventLoop* self, int code)
    {
        __tsan_release(Key(self, QUIT));
        __real__ZN10QEventLoop4exitEi(self, code);
    }

    void __real__ZN10QEventLoop4quitEv(QEventLoop* self);
    void __wrap__ZN10QEventLoop4quitEv(QEventLoop* self)
    {
        __tsan_release(Key(self, QUIT));
        __real__ZN10QEventLoop4quitEv(self);
    }

    int __real__ZN10QEventLoop4execE6QFlagsINS_17ProcessEventsFlagEE(QEventLoop* self,
                                                                     QEventLoop::ProcessEventsFlags flags);
    int __wrap__ZN10QEventLoop4execE6QFlagsINS_17ProcessEventsFlagEE(QEventLoop* self,
                                                                     QEventLoop::ProcessEventsFlags flags)
    {
        const int code = __real__ZN10QEventLoop4execE6QFlagsINS_17ProcessEventsFlagEE(self, flags);
        __tsan_acquire(Key(self, QUIT));
        return code;
    }

    void __real__ZN11QThreadPool5startESt8functionIFvvEEi(QThreadPool* self, std::function<void()> work,
                                                          int priority);
    bool __real__ZN11QThreadPool8tryStartESt8functionIFvvEE(QThreadPool* self, std::function<void()> work);
    void __real__ZN11QThreadPool5startEP9QRunnablei(QThreadPool* self, QRunnable* runnable, int priority);
    bool __real__ZN11QThreadPool8tryStartEP9QRunnable(QThreadPool* self, QRunnable* runnable);
    bool __real__ZN11QThreadPool11waitForDoneEi(QThreadPool* self, int ms);

    // The pool's queue is a QMutex inside Qt, past the wrappers above: what the
    // starting thread did comes before that task runs, and each task before a
    // wait for the pool that sees it done.
    void __wrap__ZN11QThreadPool5startESt8functionIFvvEEi(QThreadPool* self, std::function<void()> work,
                                                          int priority)
    {
        __real__ZN11QThreadPool5startESt8functionIFvvEEi(self, Started(std::move(work), self), priority);
    }

    bool __wrap__ZN11QThreadPool8tryStartESt8functionIFvvEE(QThreadPool* self, std::function<void()> work)
    {
        return __real__ZN11QThreadPool8tryStartESt8functionIFvvEE(self, Started(std::move(work), self));
    }

    void __wrap__ZN11QThreadPool5startEP9QRunnablei(QThreadPool* self, QRunnable* runnable, int priority)
    {
        StartingRunnable(runnable);
        __real__ZN11QThreadPool5startEP9QRunnablei(self, runnable, priority);
    }

    bool __wrap__ZN11QThreadPool8tryStartEP9QRunnable(QThreadPool* self, QRunnable* runnable)
    {
        StartingRunnable(runnable);
        return __real__ZN11QThreadPool8tryStartEP9QRunnable(self, runnable);
    }

    bool __wrap__ZN11QThreadPool11waitForDoneEi(QThreadPool* self, int ms)
    {
        const bool done = __real__ZN11QThreadPool11waitForDoneEi(self, ms);
        if (done)
            __tsan_acquire(Key(self, POOL_DONE));
        return done;
    }

    // QtConcurrent::run's task reports its end from our code's template instance;
    // the waits and looks at the end read Qt's state out of sight.
    void __real__ZN20QFutureInterfaceBase14reportFinishedEv(QFutureInterfaceBase* self);
    void __wrap__ZN20QFutureInterfaceBase14reportFinishedEv(QFutureInterfaceBase* self)
    {
        __tsan_release(FutureKey(self, FUTURE_DONE));
        __real__ZN20QFutureInterfaceBase14reportFinishedEv(self);
    }

    void __real__ZN20QFutureInterfaceBase15waitForFinishedEv(QFutureInterfaceBase* self);
    void __wrap__ZN20QFutureInterfaceBase15waitForFinishedEv(QFutureInterfaceBase* self)
    {
        __real__ZN20QFutureInterfaceBase15waitForFinishedEv(self);
        __tsan_acquire(FutureKey(self, FUTURE_DONE));
    }

    void __real__ZN20QFutureInterfaceBase13waitForResultEi(QFutureInterfaceBase* self, int index);
    void __wrap__ZN20QFutureInterfaceBase13waitForResultEi(QFutureInterfaceBase* self, int index)
    {
        __real__ZN20QFutureInterfaceBase13waitForResultEi(self, index);
        __tsan_acquire(FutureKey(self, FUTURE_DONE));
    }

    bool __real__ZNK20QFutureInterfaceBase10isFinishedEv(const QFutureInterfaceBase* self);
    bool __wrap__ZNK20QFutureInterfaceBase10isFinishedEv(const QFutureInterfaceBase* self)
    {
        const bool finished = __real__ZNK20QFutureInterfaceBase10isFinishedEv(self);
        if (finished)
            __tsan_acquire(FutureKey(self, FUTURE_DONE));
        return finished;
    }

    // A typed future's results are freed by whichever of its interfaces (the
    // task's, each QFuture's) goes last, as Qt counts them out of sight.
    bool __real__ZNK20QFutureInterfaceBase6derefTEv(const QFutureInterfaceBase* self);
    bool __wrap__ZNK20QFutureInterfaceBase6derefTEv(const QFutureInterfaceBase* self)
    {
        __tsan_release(FutureKey(self, RESULTS_HELD));
        const bool held = __real__ZNK20QFutureInterfaceBase6derefTEv(self);
        if (!held)
            __tsan_acquire(FutureKey(self, RESULTS_HELD));
        return held;
    }

    // The first thing a QtConcurrent task does as it runs (on a pool thread, or
    // on a waiter that takes it from the queue).
    bool __real__ZNK20QFutureInterfaceBase10isCanceledEv(const QFutureInterfaceBase* self);
    bool __wrap__ZNK20QFutureInterfaceBase10isCanceledEv(const QFutureInterfaceBase* self)
    {
        __tsan_acquire(FutureKey(self, TASK_START));
        return __real__ZNK20QFutureInterfaceBase10isCanceledEv(self);
    }

    // The Qt calls our code makes on its own raw bytes: Qt copies or converts
    // them out of TSan's sight (its own loops, or C-library calls that the
    // called_from_lib ignore of tsan.supp leaves unchecked), so each says what
    // it reads or writes of our memory. Their length, where Qt finds it by the
    // terminating zero, is found here the same way.
    void __real__ZN10QByteArrayC1EPKci(QByteArray* self, const char* data, int size);
    void __wrap__ZN10QByteArrayC1EPKci(QByteArray* self, const char* data, int size)
    {
        ReadChars(data, size);
        __real__ZN10QByteArrayC1EPKci(self, data, size);
    }

    QByteArray& __real__ZN10QByteArray6appendEPKci(QByteArray* self, const char* data, int size);
    QByteArray& __wrap__ZN10QByteArray6appendEPKci(QByteArray* self, const char* data, int size)
    {
        ReadChars(data, size);
        return __real__ZN10QByteArray6appendEPKci(self, data, size);
    }

    QByteArray& __real__ZN10QByteArray6appendEPKc(QByteArray* self, const char* data);
    QByteArray& __wrap__ZN10QByteArray6appendEPKc(QByteArray* self, const char* data)
    {
        ReadChars(data, -1);
        return __real__ZN10QByteArray6appendEPKc(self, data);
    }

    QByteArray& __real__ZN10QByteArrayaSEPKc(QByteArray* self, const char* data);
    QByteArray& __wrap__ZN10QByteArrayaSEPKc(QByteArray* self, const char* data)
    {
        ReadChars(data, -1);
        return __real__ZN10QByteArrayaSEPKc(self, data);
    }

    // QString's inline fromUtf8, fromLatin1, fromLocal8Bit and its constructor
    // from a C string call these with the length.
    QString __real__ZN7QString15fromUtf8_helperEPKci(const char* data, int size);
    QString __wrap__ZN7QString15fromUtf8_helperEPKci(const char* data, int size)
    {
        ReadChars(data, size);
        return __real__ZN7QString15fromUtf8_helperEPKci(data, size);
    }

    QString __real__ZN7QString20fromLocal8Bit_helperEPKci(const char* data, int size);
    QString __wrap__ZN7QString20fromLocal8Bit_helperEPKci(const char* data, int size)
    {
        ReadChars(data, size);
        return __real__ZN7QString20fromLocal8Bit_helperEPKci(data, size);
    }

    QStringData* __real__ZN7QString17fromLatin1_helperEPKci(const char* data, int size);
    QStringData* __wrap__ZN7QString17fromLatin1_helperEPKci(const char* data, int size)
    {
        ReadChars(data, size);
        return __real__ZN7QString17fromLatin1_helperEPKci(data, size);
    }

    QStringData* __real__ZN7QString16fromAscii_helperEPKci(const char* data, int size);
    QStringData* __wrap__ZN7QString16fromAscii_helperEPKci(const char* data, int size)
    {
        ReadChars(data, size);
        return __real__ZN7QString16fromAscii_helperEPKci(data, size);
    }

    void __real__ZN7QStringC1EPK5QChari(QString* self, const QChar* data, int size);
    void __wrap__ZN7QStringC1EPK5QChari(QString* self, const QChar* data, int size)
    {
        if (data != nullptr)
        {
            size_t count = size_t(size);
            if (size < 0)
                for (count = 0; !data[count].isNull(); ++count)
                {
                }
            __tsan_read_range(data, count * sizeof(QChar));
        }
        __real__ZN7QStringC1EPK5QChari(self, data, size);
    }

    quint16 __real__Z9qChecksumPKcjN2Qt12ChecksumTypeE(const char* data, uint size, Qt::ChecksumType type);
    quint16 __wrap__Z9qChecksumPKcjN2Qt12ChecksumTypeE(const char* data, uint size, Qt::ChecksumType type)
    {
        if (data != nullptr)
            __tsan_read_range(data, size);
        return __real__Z9qChecksumPKcjN2Qt12ChecksumTypeE(data, size, type);
    }

    // A device's write copies our bytes into its buffer (or hands them to the
    // kernel); its read fills ours.
    qint64 __real__ZN9QIODevice5writeEPKcx(QIODevice* self, const char* data, qint64 size);
    qint64 __wrap__ZN9QIODevice5writeEPKcx(QIODevice* self, const char* data, qint64 size)
    {
        if (data != nullptr && size > 0)
            __tsan_read_range(data, size_t(size));
        return __real__ZN9QIODevice5writeEPKcx(self, data, size);
    }

    qint64 __real__ZN9QIODevice5writeEPKc(QIODevice* self, const char* data);
    qint64 __wrap__ZN9QIODevice5writeEPKc(QIODevice* self, const char* data)
    {
        ReadChars(data, -1);
        return __real__ZN9QIODevice5writeEPKc(self, data);
    }

    qint64 __real__ZN9QIODevice4readEPcx(QIODevice* self, char* data, qint64 size);
    qint64 __wrap__ZN9QIODevice4readEPcx(QIODevice* self, char* data, qint64 size)
    {
        const qint64 read = __real__ZN9QIODevice4readEPcx(self, data, size);
        if (read > 0)
            __tsan_write_range(data, size_t(read));
        return read;
    }
}
