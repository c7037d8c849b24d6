// The ThreadSanitizer build's annotations of Qt (cmake/sanitizers/TsanQtLocks.cpp)
// give the edges Qt gives, per object, and no others.
//
// PlantedRace: two threads touch one value with nothing between them but an
// unrelated use of the same Qt machinery (another sender's connection and
// emission, another object's queued call, another pool's task, another future),
// a use of the same object that Qt orders nothing by (a direct call after
// another thread's emission of its sender or post to its context, a queued call
// after another thread's unheard emission of its sender or after a direct slot
// of its own emission), a Qt copy of the bytes, or an OpenCV call; ThreadSanitizer must report each, on that
// value: each case plants it (Plant) and the program says, as the first report
// is made, whether it is on it; CTest passes the case only when it is and the
// report ended the process before the case's end (cmake/ZelTesting.cmake).
// MisplantedRace: a race on another value reported first must not pass as the
// planted one's.
// QtEdges: the same value handed over through the edge Qt does give; nothing
// may be reported.

#include <QCoreApplication>
#include <QFuture>
#include <QMetaType>
#include <QObject>
#include <QThread>
#include <QThreadPool>
#include <QVariant>
#include <QtConcurrent/QtConcurrentRun>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace
{
// The planted value of the case that runs (one per process), set before the
// case starts any thread or hands any work on.
const char* g_PlantedBegin = nullptr;
size_t g_PlantedSize = 0;
const char* g_PlantedName = "";

void Plant(const void* value, size_t size, const char* name)
{
    g_PlantedBegin = static_cast<const char*>(value);
    g_PlantedSize = size;
    g_PlantedName = name;
}

__attribute__((no_sanitize("thread"))) void Say(const char* text)
{
    const ssize_t written = write(STDERR_FILENO, text, std::strlen(text));
    static_cast<void>(written);
}
} // namespace

extern "C"
{
    // ThreadSanitizer's runtime: the report being made, and each memory access of it.
    int __tsan_get_report_data(void* report, const char** description, int* count, int* stackCount,
                               int* mopCount, int* locCount, int* mutexCount, int* threadCount,
                               int* uniqueTidCount, void** sleepTrace, unsigned long traceSize);
    int __tsan_get_report_mop(void* report, unsigned long index, int* tid, void** address, int* size,
                              int* write, int* atomic, void** trace, unsigned long traceSize);

    // Called by the runtime once a report is printed, before halt_on_error ends the
    // process: is the process's first report a race on the planted value?
    __attribute__((no_sanitize("thread"))) void __tsan_on_report(void* report)
    {
        // Only a planted case says (the others have nothing planted).
        static int reports = 0;
        if (reports++ != 0 || g_PlantedBegin == nullptr)
            return;
        const char* description = nullptr;
        int count = 0, stacks = 0, mops = 0, locations = 0, mutexes = 0, threads = 0, tids = 0;
        void* sleep = nullptr;
        bool onIt = false;
        if (__tsan_get_report_data(report, &description, &count, &stacks, &mops, &locations, &mutexes,
                                   &threads, &tids, &sleep, 1) != 0 &&
            description != nullptr && std::strcmp(description, "data-race") == 0)
        {
            for (int i = 0; i < mops; ++i)
            {
                int tid = 0, size = 0, isWrite = 0, isAtomic = 0;
                void* address = nullptr;
                void* frame = nullptr;
                if (__tsan_get_report_mop(report, static_cast<unsigned long>(i), &tid, &address, &size,
                                          &isWrite, &isAtomic, &frame, 1) == 0)
                    continue;
                const auto* begin = static_cast<const char*>(address);
                if (begin < g_PlantedBegin + g_PlantedSize && begin + size > g_PlantedBegin)
                    onIt = true;
            }
        }
        Say(onIt ? "ThreadSanitizer reported the planted value '"
                 : "ThreadSanitizer's first report is not on the planted value '");
        Say(g_PlantedName);
        Say("'\n");
    }
}

namespace
{
// A wait ThreadSanitizer sees no order in (relaxed atomics): the reader
// comes after the writer in time only.
class Flag
{
public:
    void Raise() { m_Raised.store(true, std::memory_order_relaxed); }
    void Wait() const
    {
        while (!m_Raised.load(std::memory_order_relaxed))
            std::this_thread::yield();
    }

private:
    std::atomic<bool> m_Raised{false};
};

// A record as the firmware's commands travel: owned heap parts, copied by
// Qt for each queued call.
struct Record
{
    int number = 0;
    QByteArray bytes;
    std::vector<int> values;
};

// An argument as large as Qt's event of a queued call: its copy's block must
// not be taken for the event.
struct Wide
{
    int number = 0;
    char bytes[108] = {};
};
static_assert(sizeof(Wide) == 112, "the size of a queued call's event");
} // namespace

Q_DECLARE_METATYPE(Record)
Q_DECLARE_METATYPE(Wide)

class Emitter : public QObject
{
    Q_OBJECT

signals:
    void Fired();
    void Other();
    void Carried(Record record);
    void CarriedPair(Record record, Wide wide);
};

// Our class, so that its events reach the annotated handler as the firmware's do.
class Receiver : public QObject
{
    Q_OBJECT

public:
    explicit Receiver(const int* watched = nullptr, int* seenOnDelete = nullptr)
        : m_Watched(watched), m_SeenOnDelete(seenOnDelete)
    {
    }
    ~Receiver() override
    {
        if (m_SeenOnDelete != nullptr)
            *m_SeenOnDelete = *m_Watched;
    }

private:
    const int* m_Watched;
    int* m_SeenOnDelete;
};

// A thread with an event loop of its own and a receiver living in it.
class LoopThread
{
public:
    LoopThread()
    {
        receiver.moveToThread(&m_Thread);
        plain.moveToThread(&m_Thread);
        m_Thread.start();
    }
    ~LoopThread()
    {
        m_Thread.quit();
        m_Thread.wait();
    }
    Receiver receiver;
    // Qt's own class, whose events Qt handles past the event wrappers.
    QObject plain;

private:
    QThread m_Thread;
};

namespace
{
// Runs the main thread's events until `done` holds.
template <typename Done> void RunEventsUntil(Done done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

TEST(PlantedRace, AnotherSendersConnectionAndEmissionOrderNothing)
{
    int value = 0;
    Plant(&value, sizeof value, "value");
    Emitter near, far;
    Receiver sink;
    Flag written;
    std::thread writer(
        [&]
        {
            value = 1;
            QObject::connect(&near, &Emitter::Fired, &sink, [] {});
            written.Raise();
        });
    written.Wait();
    emit far.Fired();
    const int seen = value;
    writer.join();
    EXPECT_EQ(seen, 1);
}

TEST(PlantedRace, AnotherObjectsQueuedCallOrdersNothing)
{
    int value = 0;
    Plant(&value, sizeof value, "value");
    LoopThread elsewhere;
    Receiver here;
    Flag written;
    std::thread writer(
        [&]
        {
            value = 1;
            QMetaObject::invokeMethod(
                &elsewhere.receiver, [] {}, Qt::QueuedConnection);
            written.Raise();
        });
    written.Wait();
    std::atomic<int> seen{-1};
    QMetaObject::invokeMethod(
        &here, [&] { seen = value; }, Qt::QueuedConnection);
    RunEventsUntil([&] { return seen.load() != -1; });
    writer.join();
    EXPECT_EQ(seen.load(), 1);
}

TEST(PlantedRace, AnotherPoolsTaskOrdersNothing)
{
    int value = 0;
    Plant(&value, sizeof value, "value");
    QThreadPool pool, other;
    pool.setMaxThreadCount(2);
    Flag written, readerRuns;
    std::atomic<int> seen{-1};
    pool.start(
        [&]
        {
            value = 1;
            other.start([] {});
            written.Raise();
            // Held until the reader runs: it cannot run on this thread.
            readerRuns.Wait();
        });
    written.Wait();
    pool.start(
        [&]
        {
            readerRuns.Raise();
            seen = value;
        });
    pool.waitForDone();
    other.waitForDone();
    EXPECT_EQ(seen.load(), 1);
}

TEST(PlantedRace, AnotherFuturesEndOrdersNothing)
{
    int value = 0;
    Plant(&value, sizeof value, "value");
    QThreadPool pool, other;
    Flag written;
    QFuture<void> writing = QtConcurrent::run(&pool,
                                              [&]
                                              {
                                                  value = 1;
                                                  written.Raise();
                                              });
    written.Wait();
    QtConcurrent::run(&other, [] {}).waitForFinished();
    const int seen = value;
    writing.waitForFinished();
    EXPECT_EQ(seen, 1);
}

TEST(PlantedRace, AFrameWrittenByOneThreadWhileAnotherBlursIt)
{
    cv::Mat frame(48, 64, CV_16UC1, cv::Scalar(0));
    Plant(frame.data, frame.total() * frame.elemSize(), "frame");
    Flag written;
    std::thread writer(
        [&]
        {
            for (int row = 0; row < frame.rows; ++row)
            {
                auto* pixels = frame.ptr<uint16_t>(row);
                for (int column = 0; column < frame.cols; ++column)
                    pixels[column] = static_cast<uint16_t>(row + column);
            }
            written.Raise();
        });
    written.Wait();
    cv::Mat blurred;
    cv::blur(frame, blurred, cv::Size(5, 5));
    writer.join();
    EXPECT_EQ(blurred.size(), frame.size());
}

// The owner's direct call borrows nothing of another thread's emission of the
// same sender (a signal nobody listens to).
TEST(PlantedRace, ADirectCallAfterAnotherThreadsEmissionOfTheSameSender)
{
    int value = 0;
    Plant(&value, sizeof value, "value");
    Emitter shared;
    Receiver here;
    int seen = -1;
    QObject::connect(&shared, &Emitter::Fired, &here, [&] { seen = value; });
    Flag written;
    std::thread writer(
        [&]
        {
            value = 1;
            emit shared.Other();
            written.Raise();
        });
    written.Wait();
    emit shared.Fired();
    writer.join();
    EXPECT_EQ(seen, 1);
}

// A queued call takes the edge of the emission that queued it alone, not of
// another thread's earlier emission of the same sender that queued nothing.
TEST(PlantedRace, AQueuedCallAfterAnotherThreadsUnheardEmissionOfTheSameSender)
{
    int value = 0;
    Plant(&value, sizeof value, "value");
    Emitter shared;
    LoopThread elsewhere;
    std::atomic<int> seen{-1};
    QObject::connect(&shared, &Emitter::Fired, &elsewhere.receiver, [&] { seen = value; });
    Flag written;
    std::thread writer(
        [&]
        {
            value = 1;
            emit shared.Other();
            written.Raise();
        });
    written.Wait();
    emit shared.Fired();
    while (seen.load() == -1)
        std::this_thread::yield();
    writer.join();
    EXPECT_EQ(seen.load(), 1);
}

// A slot called directly runs after the emission queued its other calls: what
// it does (a copy of a record as well) comes before none of them.
TEST(PlantedRace, ADirectSlotOrdersNothingBeforeTheCallsItsEmissionQueued)
{
    qRegisterMetaType<Record>("Record");
    int value = 0;
    Plant(&value, sizeof value, "value");
    Emitter emitter;
    LoopThread elsewhere;
    Receiver here;
    Flag copied;
    std::atomic<int> seen{-1};
    // The loop thread is held busy, so that it starts on the queued call after the direct slot.
    QMetaObject::invokeMethod(
        &elsewhere.receiver, [&] { copied.Wait(); }, Qt::QueuedConnection);
    QObject::connect(&emitter, &Emitter::Fired, &elsewhere.receiver, [&] { seen = value; });
    QObject::connect(&emitter, &Emitter::Fired, &here,
                     [&]
                     {
                         value = 1;
                         const QVariant copy = QVariant::fromValue(Record{1, QByteArray(), {}});
                         static_cast<void>(copy);
                         copied.Raise();
                     });
    emit emitter.Fired();
    while (seen.load() == -1)
        std::this_thread::yield();
    EXPECT_EQ(seen.load(), 1);
}

// Nor of another thread's posts to the call's context object (an event and a
// queued call, neither handled yet).
TEST(PlantedRace, ADirectCallAfterAnotherThreadsPostsToItsContext)
{
    int value = 0;
    Plant(&value, sizeof value, "value");
    Emitter emitter;
    Receiver context;
    int seen = -1;
    QObject::connect(&emitter, &Emitter::Fired, &context, [&] { seen = value; });
    Flag written;
    std::thread writer(
        [&]
        {
            value = 1;
            QCoreApplication::postEvent(&context, new QEvent(QEvent::User));
            QMetaObject::invokeMethod(
                &context, [] {}, Qt::QueuedConnection);
            written.Raise();
        });
    written.Wait();
    emit emitter.Fired();
    writer.join();
    EXPECT_EQ(seen, 1);
}

// Qt copies the bytes out of sight (as a reader copies what a device read).
TEST(PlantedRace, AByteArrayMadeFromABufferAnotherThreadWrites)
{
    std::array<char, 4096> buffer{};
    Plant(buffer.data(), buffer.size(), "buffer");
    Flag written;
    std::thread writer(
        [&]
        {
            // Byte by byte: a memset of a known size is inlined out of TSan's sight.
            for (char& byte : buffer)
                byte = 'x';
            written.Raise();
        });
    written.Wait();
    const QByteArray copy(buffer.data(), static_cast<int>(buffer.size()));
    writer.join();
    EXPECT_EQ(copy.count('x'), static_cast<int>(buffer.size()));
}

// The check of the check: a race on another value, reported first, is not the
// planted one's (CTest expects the program to say so).
TEST(MisplantedRace, AnUnrelatedRaceReportedFirstIsNotThePlantedOnes)
{
    int value = 0;
    Plant(&value, sizeof value, "value");
    int unrelated = 0;
    Flag written;
    std::thread writer(
        [&]
        {
            unrelated = 1;
            value = 1;
            written.Raise();
        });
    written.Wait();
    const int first = unrelated;
    const int second = value;
    writer.join();
    EXPECT_EQ(first + second, 2);
}

TEST(QtEdges, AQueuedSlotSeesWhatItsEmitterWroteAndTheRecordWhole)
{
    qRegisterMetaType<Record>("Record");
    constexpr int RECORDS = 1000;
    LoopThread elsewhere;
    for (QObject* context : {static_cast<QObject*>(&elsewhere.receiver), &elsewhere.plain})
    {
        Emitter emitter;
        int value = 0;
        std::atomic<int> received{0}, whole{0};
        QObject::connect(&emitter, &Emitter::Carried, context,
                         [&](const Record& record)
                         {
                             if (value == record.number && record.bytes.size() == record.number % 97 &&
                                 record.values.size() == static_cast<size_t>(record.number % 31))
                                 ++whole;
                             ++received;
                         });
        for (int number = 1; number <= RECORDS; ++number)
        {
            value = number;
            Record record{number, QByteArray(number % 97, 'x'), std::vector<int>(number % 31, number)};
            emit emitter.Carried(record);
            // The slot reads `value`: the next write waits for it.
            while (received.load() < number)
                std::this_thread::yield();
        }
        EXPECT_EQ(whole.load(), RECORDS) << context->metaObject()->className();
    }
}

// Two arguments: the record's copy allocates blocks of the event's size at
// times (its vector), and the second argument is that size itself.
TEST(QtEdges, AQueuedSlotSeesArgumentsOfItsEventsSizeWhole)
{
    qRegisterMetaType<Record>("Record");
    qRegisterMetaType<Wide>("Wide");
    constexpr int EMISSIONS = 200;
    LoopThread elsewhere;
    Emitter emitter;
    std::atomic<int> received{0}, whole{0};
    QObject::connect(&emitter, &Emitter::CarriedPair, &elsewhere.receiver,
                     [&](const Record& record, const Wide& wide)
                     {
                         if (wide.number == record.number &&
                             wide.bytes[107] == static_cast<char>(wide.number % 100) &&
                             record.values.size() == static_cast<size_t>(record.number % 31))
                             ++whole;
                         ++received;
                     });
    for (int number = 1; number <= EMISSIONS; ++number)
    {
        Wide wide;
        wide.number = number;
        wide.bytes[107] = static_cast<char>(number % 100);
        emit emitter.CarriedPair(Record{number, QByteArray(), std::vector<int>(number % 31, number)}, wide);
        while (received.load() < number)
            std::this_thread::yield();
    }
    EXPECT_EQ(whole.load(), EMISSIONS);
}

// A signal without arguments: nothing of ours is copied for it, the emission's
// own edge is all.
TEST(QtEdges, AQueuedSlotWithoutArgumentsSeesWhatItsEmitterWrote)
{
    constexpr int EMISSIONS = 200;
    LoopThread elsewhere;
    for (QObject* context : {static_cast<QObject*>(&elsewhere.receiver), &elsewhere.plain})
    {
        Emitter emitter;
        int value = 0;
        std::atomic<int> received{0}, seen{0};
        QObject::connect(&emitter, &Emitter::Fired, context,
                         [&]
                         {
                             if (value == received.load() + 1)
                                 ++seen;
                             ++received;
                         });
        for (int number = 1; number <= EMISSIONS; ++number)
        {
            value = number;
            emit emitter.Fired();
            while (received.load() < number)
                std::this_thread::yield();
        }
        EXPECT_EQ(seen.load(), EMISSIONS) << context->metaObject()->className();
    }
}

TEST(QtEdges, ABlockingCallAndADeleteLaterSeeWhatTheCallerWrote)
{
    LoopThread elsewhere;
    int value = 1;
    QMetaObject::invokeMethod(
        &elsewhere.receiver, [&] { value += 1; }, Qt::BlockingQueuedConnection);
    EXPECT_EQ(value, 2);

    int seenOnDelete = 0;
    auto* doomed = new Receiver(&value, &seenOnDelete);
    Flag asked;
    std::thread deleter(
        [&]
        {
            value = 3;
            doomed->deleteLater();
            asked.Raise();
        });
    // Deleted before the deleter is joined: the edge is the deleteLater's.
    asked.Wait();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    deleter.join();
    EXPECT_EQ(seenOnDelete, 3);
}

// Our class's own events, as the firmware would post them.
class EventSink : public QObject
{
public:
    explicit EventSink(const int* watched) : m_Watched(watched) {}
    std::atomic<int> seen{-1};

protected:
    void customEvent(QEvent*) override { seen = *m_Watched; }

private:
    const int* m_Watched;
};

TEST(QtEdges, APostedEventSeesWhatItsPosterWroteAndTheBytesCopied)
{
    int value = 0;
    std::array<char, 4096> buffer{};
    EventSink sink(&value);
    std::thread poster(
        [&]
        {
            value = 7;
            for (char& byte : buffer)
                byte = 'y';
            QCoreApplication::postEvent(&sink, new QEvent(QEvent::User));
        });
    RunEventsUntil([&] { return sink.seen.load() != -1; });
    // After the event's handling the bytes are the poster's, whole.
    const QByteArray copy(buffer.data(), static_cast<int>(buffer.size()));
    poster.join();
    EXPECT_EQ(sink.seen.load(), 7);
    EXPECT_EQ(copy.count('y'), static_cast<int>(buffer.size()));
}

// A pool whose one thread is held busy until Release(): the tasks started
// meanwhile wait in its queue, and that thread takes them straight from it,
// so the edges to them are the annotations' alone (not the thread's
// creation, nor the wake-up of an idle thread, which TSan sees in Qt).
class HeldPool
{
public:
    HeldPool()
    {
        pool.setMaxThreadCount(1);
        pool.start(
            [this]
            {
                m_Running.Raise();
                m_Released.Wait();
            });
        m_Running.Wait();
    }
    void Release() { m_Released.Raise(); }

private:
    Flag m_Running, m_Released;

public:
    QThreadPool pool;
};

TEST(QtEdges, APoolTaskSeesWhatItsStarterWroteAndTheWaitWhatTheTaskWrote)
{
    HeldPool held;
    std::vector<int> values(8, 0);
    for (size_t i = 0; i < values.size(); ++i)
    {
        values[i] = static_cast<int>(i);
        held.pool.start([&values, i] { values[i] *= 10; });
    }
    held.Release();
    held.pool.waitForDone();
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(values[i], static_cast<int>(i) * 10);
}

// A future's wait runs a task still queued on the waiting thread itself: these
// look at the end instead, and wait as the result is read.
TEST(QtEdges, AFuturesTaskSeesWhatItsStarterWroteAndItsEndWhatTheTaskWrote)
{
    HeldPool held;
    std::vector<int> written(100, 6);
    QFuture<void> task =
        QtConcurrent::run(&held.pool, [&] { written.assign(written.size(), written[0] + 1); });
    QFuture<int> result = QtConcurrent::run(&held.pool, [&] { return written[99] + 1; });
    held.Release();
    while (!task.isFinished())
        std::this_thread::yield();
    EXPECT_EQ(written[99], 7);
    EXPECT_EQ(result.result(), 8);
    written.clear();
}

// A typed future dropped unwaited: its results, made by the task, are freed by
// whichever holder goes last (here the owner, once the pool is done, which by
// itself orders nothing of a QtConcurrent task).
TEST(QtEdges, ATypedFuturesResultsAreFreedByItsLastHolder)
{
    HeldPool held;
    std::vector<int> input(64, 3);
    {
        QFuture<std::vector<int>> doubled = QtConcurrent::run(&held.pool,
                                                              [&]
                                                              {
                                                                  std::vector<int> out(input);
                                                                  for (int& v : out)
                                                                      v *= 2;
                                                                  return out;
                                                              });
        held.Release();
        held.pool.waitForDone();
    }
    EXPECT_EQ(input[0], 3);
}

TEST(QtEdges, AThreadsLoopEndsAfterItsQuit)
{
    class Quitting : public QThread
    {
    public:
        int value = 0;
        int seen = 0;

    protected:
        void run() override
        {
            exec();
            seen = value;
        }
    };
    Quitting thread;
    thread.start();
    thread.value = 5;
    thread.quit();
    thread.wait();
    EXPECT_EQ(thread.seen, 5);
}

TEST(QtEdges, AFrameHandedOverIsBlurredWithoutAReport)
{
    LoopThread elsewhere;
    cv::Mat frame(48, 64, CV_16UC1, cv::Scalar(0));
    std::atomic<bool> blurred{false};
    cv::Mat result;
    for (int row = 0; row < frame.rows; ++row)
        frame.row(row).setTo(row);
    QMetaObject::invokeMethod(
        &elsewhere.receiver,
        [&]
        {
            cv::blur(frame, result, cv::Size(5, 5));
            blurred = true;
        },
        Qt::BlockingQueuedConnection);
    ASSERT_TRUE(blurred.load());
    EXPECT_EQ(result.at<uint16_t>(24, 32), 24);
}
} // namespace

#include "QtEdgesTest.moc"
