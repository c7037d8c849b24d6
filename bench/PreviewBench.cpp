// Live preview streaming on the simulated board: frames per second of host
// time, and how much of a core the streaming thread itself uses (it should
// block on the camera, not spin). The goal: 10 frames per second or more.

#include "camera/CameraManager.h"
#include "camera/PreviewManager.h"
#include "instrument/IlluminatorManager.h"
#include "sim/board/SimBoard.h"
#include "sim/board/SimWorld.h"
#include "sim/board/chips/SimCamera.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>
#include <unistd.h>

namespace
{
uint64_t FramesMade()
{
    std::lock_guard<std::recursive_mutex> lock(SimBoard::World().Mutex());
    return SimBoard::Chip<SimCamera>("camera").FramesMade();
}

// The streaming thread's user and system time in seconds, from /proc (the
// thread carries its class name, cut to 15 characters).
double StreamerCpuSeconds()
{
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
    {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        if (!comm.open(QIODevice::ReadOnly) || !comm.readAll().startsWith("PreviewStreamin"))
            continue;
        QFile stat(tasks.filePath(tid + QStringLiteral("/stat")));
        if (!stat.open(QIODevice::ReadOnly))
            return 0.0;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        // utime and stime are fields 14 and 15 of the line, 12 and 13 after the name.
        return (fields.value(11).toDouble() + fields.value(12).toDouble()) / sysconf(_SC_CLK_TCK);
    }
    return 0.0;
}

void BM_PreviewStreaming(benchmark::State& state)
{
    PreviewManager* preview = PreviewManager::Instance();
    preview->SetStreaming(true);
    uint64_t frames = 0;
    double cpu = 0.0, wall = 0.0;
    for (auto _ : state)
    {
        const uint64_t first = FramesMade();
        const double cpuFirst = StreamerCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        frames += FramesMade() - first;
        cpu += StreamerCpuSeconds() - cpuFirst;
    }
    preview->SetStreaming(false);
    state.counters["frames_per_s"] = static_cast<double>(frames) / wall;
    state.counters["streamer_core_share"] = cpu / wall;
}
BENCHMARK(BM_PreviewStreaming)->Iterations(3)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir root;
    qputenv("ZEL_ROOT", root.path().toLocal8Bit());
    qputenv("ZEL_PLATFORM", "sim");
    SimBoard::Start();
    CameraManager::Instance()->ReInitialize();
    IlluminatorManager::Instance();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PreviewManager::Instance()->EndStreaming();
    PreviewManager::StreamingThread()->wait(5000);
    SimBoard::Stop();
    return 0;
}
