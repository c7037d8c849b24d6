// The whole road of a provisioned instrument over loopback TCP, against the
// 3 minute goal: boot, the slider's references, the white and side-sensor
// calibrations, the 24 patches from the command and four runs from the
// measure button. The anchor is the boot alone on the same root. The factory
// cubes are made once, before either is timed.

#include "blackbox/FirmwareProcess.h"
#include "host/Provisioning.h"
#include "host/client/CommandClient.h"
#include "sim/board/chips/SimSamples.h"
#include "sim/factory/SimProvision.h"
#include "support/ControlClient.h"
#include "support/HostAsk.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>

#include <memory>

namespace
{
// One provisioned root with the factory cubes; each iteration starts a fresh
// process on it.
struct Road
{
    QTemporaryDir root;
    QString error;

    Road()
    {
        QDir().mkpath(root.path() + "/sim");
        if (!FirmwareProcess::WriteTestSecrets(root.path()))
            error = "secrets";
        else
            error = SimProvision::WriteFactoryData(root.path());
    }

    std::unique_ptr<FirmwareProcess> process;
    std::unique_ptr<CommandClient> client;

    bool Boot()
    {
        // Every run makes its own camera and slider references.
        for (const char* name : {"camera.ini", "cameracalroi.bin", "slider.ini", "calwhiteopenrawframe.bin"})
            QFile::remove(root.path() + "/factory/" + name);
        process = std::make_unique<FirmwareProcess>(root.path());
        client = std::make_unique<CommandClient>();
        return process->StartAndWaitForBoot() && client->Connect("127.0.0.1", process->TcpPort()) &&
               Ask(*client, "ACCESS SET level factory test-fac-pw") == "ACCESS 0x00";
    }
    void End()
    {
        client.reset();
        if (process)
            process->Terminate();
        process.reset();
    }
    QString Command(const QString& text) { return Ask(*client, text); }
    bool Scene(const char* slider, const char* sample)
    {
        const QByteArray line = QByteArray(R"({"op": "scene.set", "scene": {"type": "head", "slider": ")") +
                                slider + R"(", "sample": ")" + sample + "\"}}";
        return ControlClient::AskOnce(ControlClient::SocketPath(root.path()), line).value("ok").toBool();
    }
    // Polls DONE? of the noun until it ends; true for OK.
    bool Finish(const QString& noun)
    {
        return FinishOperation(*client, noun) == noun + QStringLiteral(" 0x00");
    }
    // Started (retried while the heaters warm up) and run to an OK end.
    bool Run(const QString& noun, const QString& command)
    {
        return StartWhenWarm(*client, command).section(' ', 1, 1) == QLatin1String("0x05") && Finish(noun);
    }
    bool Press()
    {
        ControlClient::AskOnce(ControlClient::SocketPath(root.path()), R"({"op": "key.press", "code": 28})");
        for (int i = 0; i < 2000; ++i)
        {
            if (Command("MEAS DONE?") == QLatin1String("MEAS 0x05"))
                return Finish("MEAS");
            QThread::msleep(5);
        }
        return false;
    }
    bool Everything()
    {
        bool ok = Boot();
        // The slider's references as provisioning makes them.
        ok = ok &&
             Provisioning::MakeSliderReferences(*client, ControlClient::SocketPath(root.path())).isEmpty();
        ok = ok && Run("CALWHITE", "CALWHITE RUN") && Scene("MEAS", "trap") &&
             Run("CALSIDESENSOR", "CALSIDESENSOR RUN");
        for (const QString& patch : SimSamples::PatchNames())
            ok = ok && Scene("MEAS", patch.toUtf8().constData()) && Run("MEAS", "MEAS RUN SIMPLE");
        ok = ok && Command("BUTTON SET MEASURE MEASURESIMPLE") == "BUTTON 0x00";
        for (const char* patch : {"TCS04", "step580", "black2", "flat50"})
            ok = ok && Scene("MEAS", patch) && Press();
        return ok;
    }
};

Road& TheRoad()
{
    static Road road;
    return road;
}

void BM_BootAnchor(benchmark::State& state)
{
    Road& road = TheRoad();
    if (!road.error.isEmpty())
    {
        state.SkipWithError(road.error.toStdString().c_str());
        return;
    }
    for (auto _ : state)
    {
        const bool ok = road.Boot();
        state.PauseTiming();
        road.End();
        state.ResumeTiming();
        if (!ok)
            state.SkipWithError("no boot");
    }
}
BENCHMARK(BM_BootAnchor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_WholeRoad(benchmark::State& state)
{
    Road& road = TheRoad();
    if (!road.error.isEmpty())
    {
        state.SkipWithError(road.error.toStdString().c_str());
        return;
    }
    for (auto _ : state)
    {
        const bool ok = road.Everything();
        state.PauseTiming();
        road.End();
        state.ResumeTiming();
        if (!ok)
            state.SkipWithError("the road stopped");
    }
}
BENCHMARK(BM_WholeRoad)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
} // namespace
