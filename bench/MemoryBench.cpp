// The firmware's memory through boot, the white and side-sensor calibrations
// and ten measurements, beside what its structures hold, as the firmware logs
// their frames: the peak beside the structures at the largest moment of its
// phase, the resident set at the end beside the structures after the last
// measurement, each with the baseline of a blank boot. Goals: a native peak of
// at most 440 MiB, and the end at most 1.25 times the structures and the
// baseline. ZEL_FIRMWARE and ZEL_FIRMWARE_EMULATOR give the board's figures.

#include "blackbox/FirmwareProcess.h"
#include "blackbox/MemoryFigures.h"
#include "host/client/CommandClient.h"
#include "sim/factory/SimProvision.h"
#include "support/ControlClient.h"
#include "support/HostAsk.h"

#include <QDir>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace
{
using namespace MemoryFigures;

bool Scene(const QString& root, const char* slider, const char* sample)
{
    const QByteArray line = QByteArray(R"({"op": "scene.set", "scene": {"type": "head", "slider": ")") +
                            slider + R"(", "sample": ")" + sample + "\"}}";
    return ControlClient::AskOnce(ControlClient::SocketPath(root), line).value("ok").toBool();
}

bool Run(CommandClient& client, const QString& noun, const QString& command)
{
    return StartWhenWarm(client, command).section(' ', 1, 1) == QLatin1String("0x05") &&
           FinishOperation(client, noun) == noun + QStringLiteral(" 0x00");
}

void BM_CalibrationsAndMeasurementsMemory(benchmark::State& state)
{
    for (auto _ : state)
    {
        QString error;
        const Resident blank = BlankBootResident(&error);
        const qint64 baseline = blank.now;
        QTemporaryDir root;
        if (baseline < 0 || !QDir().mkpath(root.path() + "/sim") ||
            !FirmwareProcess::WriteTestSecrets(root.path()) ||
            !(error = SimProvision::WriteFactoryData(root.path())).isEmpty())
        {
            state.SkipWithError(error.isEmpty() ? "no root" : error.toUtf8().constData());
            return;
        }
        FirmwareProcess firmware(root.path());
        CommandClient client;
        if (!firmware.StartAndWaitForBoot() || !client.Connect("127.0.0.1", firmware.TcpPort()) ||
            Ask(client, "ACCESS SET level factory test-fac-pw") != "ACCESS 0x00" || !WaitForBootLearn(client))
        {
            state.SkipWithError("no boot");
            return;
        }
        Watch watch(firmware.ProcessId(), root.path(), [&] { return firmware.LogText(); });
        watch.EndPhase(BOOT);
        bool ok = Scene(root.path(), "CAL", "plaque") && Run(client, "CALWHITE", "CALWHITE RUN FORCE");
        watch.EndPhase(WHITE_CALIBRATION);
        ok = ok && Scene(root.path(), "MEAS", "trap") &&
             Run(client, "CALSIDESENSOR", "CALSIDESENSOR RUN FORCE");
        watch.EndPhase(SIDE_SENSOR_CALIBRATION);
        for (int run = 0; ok && run < 10; ++run)
            ok = Scene(root.path(), "MEAS", run % 2 ? "TCS09" : "flat50") &&
                 Run(client, "MEAS", "MEAS RUN FORCE SIMPLE");
        watch.EndPhase(MEASUREMENTS);
        const Resident end = watch.Now();
        Held atPeak, held;
        const bool logged = watch.HeldAtPeak(&atPeak) && watch.HeldLast(&held);
        firmware.Terminate();
        if (!ok || !logged)
        {
            state.SkipWithError(ok ? "no frames held logged" : "the road stopped");
            return;
        }
        state.counters["peak_MiB"] = end.peak / MiB;
        state.counters["held_at_peak_MiB"] = atPeak.Total() / MiB;
        state.counters["baseline_MiB"] = baseline / MiB;
        state.counters["peak_ratio"] = double(end.peak) / double(atPeak.Total() + baseline);
        state.counters["own_beyond_at_peak_MiB"] = (end.ownPeak - atPeak.Total() - blank.own) / MiB;
        state.counters["held_after_MiB"] = held.Total() / MiB;
        state.counters["resident_after_MiB"] = end.now / MiB;
        state.counters["after_ratio"] = double(end.now) / double(held.Total() + baseline);
        state.counters["own_beyond_after_MiB"] = (end.own - held.Total() - blank.own) / MiB;
        state.SetLabel(("peak in " + watch.PeakPhase()).toStdString());
    }
}
BENCHMARK(BM_CalibrationsAndMeasurementsMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
} // namespace
