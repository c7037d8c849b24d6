// The live slider decision over loopback TCP (frame at the open position in
// the preview lighting, then the decision), after the region and slider
// calibrations, against the 200 ms goal.

#include "blackbox/FirmwareProcess.h"
#include "host/client/CommandClient.h"
#include "support/ControlClient.h"
#include "support/HostAsk.h"
#include "support/Wheel.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <memory>

namespace
{
// Members are destroyed in reverse order, so the client goes first, then the process, and the
// folder the firmware runs in goes last.
struct Instrument
{
    QTemporaryDir root;
    std::unique_ptr<FirmwareProcess> process;
    CommandClient client;
    bool ready = false;

    // Polls DONE? until the camera operation ends.
    bool Calibrate(const char* what)
    {
        // The second word of the answer decides: without 0x05 no polling begins, and the
        // calibration counts as failed.
        if (Ask(client, QStringLiteral("CAMERA CALIBRATE %1").arg(what)).section(' ', 1, 1) != "0x05")
            return false;
        return FinishOperation(client, QStringLiteral("CAMERA")) == QLatin1String("CAMERA 0x00");
    }
    bool Scene(const char* slider)
    {
        // The raw string stops inside the open quote of the slider's value. With MEAS the line
        // ends in "slider": "MEAS"}}. The name goes in unescaped, so it must be plain text.
        const QByteArray line =
            QByteArray(R"({"op": "scene.set", "scene": {"type": "head", "sample": "trap", "slider": ")") +
            slider + "\"}}";
        return ControlClient::AskOnce(ControlClient::SocketPath(root.path()), line).value("ok").toBool();
    }

    Instrument()
    {
        QDir().mkpath(root.path() + "/sim");
        if (!FirmwareProcess::WriteTestSecrets(root.path()))
            return;
        ProvisionedRoot::Write(root.path());
        process = std::make_unique<FirmwareProcess>(root.path());
        if (!process->StartAndWaitForBoot() || !client.Connect("127.0.0.1", process->TcpPort()))
            return;
        // Each step is chained on ok, so after the first failure no later command is sent and
        // ready stays false.
        bool ok = Ask(client, "ACCESS SET level factory test-fac-pw") == "ACCESS 0x00";
        for (const char* lamp : {"1", "2", "3"})
            ok = ok && Ask(client, QStringLiteral("PARAM SET PREVIEWILLUMINTENSITYWHITE%1 100").arg(lamp)) ==
                           "PARAM 0x00";
        ok = ok && Ask(client, "CAMERA SET PREVIEWEXPOSURE 0.04").section(' ', 1, 1) == "0x00";
        // The region is calibrated on the MEAS scene, the slider on the CAL scene. The order also
        // sets up the measurement: the scene left behind is CAL, the position the benchmark
        // expects in each answer.
        ok = ok && Scene("MEAS") && Calibrate("ROI") && Scene("CAL") && Calibrate("SLIDERCAL");
        ready = ok;
    }
};

Instrument& TheInstrument()
{
    // Built on the first call and kept until exit, so boot and calibration stay outside the timed
    // loop and aren't repeated when the benchmark function is run again.
    static Instrument instrument;
    return instrument;
}

void BM_SliderLiveDecision(benchmark::State& state)
{
    Instrument& inst = TheInstrument();
    if (!inst.ready)
    {
        state.SkipWithError("firmware did not start or calibrate");
        return;
    }
    for (auto _ : state)
    {
        if (Ask(inst.client, "SLIDER GET POSITION") != "SLIDER 0x00 CAL")
        {
            state.SkipWithError("wrong answer");
            break;
        }
    }
}
// The work is done in another process, so this thread's CPU time would miss most of the wait.
BENCHMARK(BM_SliderLiveDecision)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace
