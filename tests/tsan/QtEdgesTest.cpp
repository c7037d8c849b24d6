// The ThreadSanitizer build's annotations of Qt (cmake/sanitizers/TsanQtLocks.cpp)
// give the edges Qt gives, per object, and no others.
//
// PlantedRace: two threads touch one value with nothing between them but an
// unrelated use of the same Qt machinery (another sender's connection and
// emission, another object's queued call, another pool's task, another future)
// or an OpenCV call; ThreadSanitizer must report each, and CTest expects these
// cases to fail (a report ends the process before the case's end).
// QtEdges: the same value handed over through the edge Qt does give; nothing
// may be reported.

#include <QCoreApplication>
#include <QFuture>
#include <QMetaType>
#include <QObject>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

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
} // namespace

Q_DECLARE_METATYPE(Record)

class Emitter : public QObject
{
    Q_OBJECT

signals:
    void Fired();
    void Carried(Record record);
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
