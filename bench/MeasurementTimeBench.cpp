// One measurement on the running firmware, calibrated over TCP from the
// simulated factory's cubes: its length on the simulated clock beside the sum
// of the waits its parameters and factory values ask for (a plain loop over
// the wheel order), the 10 ms of each sensor register write and the readout
// of each frame, and the host time from its last frame to the OK of
// MEAS DONE?; and its host wall time beside those waits divided by the
// scale, on a quiet host and beside busy loops. The arguments are the
// simulated clock's time scale and the number of busy loops.

#include "blackbox/FirmwareProcess.h"
#include "host/client/CommandClient.h"
#include "support/ControlClient.h"
#include "support/HostAsk.h"
#include "support/ProvisionedFactory.h"
#include "support/Wheel.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace
{
constexpr int NUM_FILTERS = 31; // 400 to 700 nm in 10 nm steps
constexpr int BIAS = -1;        // the opaque slot's place in the walk
// Frames of one measurement with one frame a position: the normal maps' dark
// and three lit ones, the bias frames, then a lit and an unlit one a filter.
constexpr int NORMAL_MAP_FRAMES = 4;
// The controller's settling sleeps around each move's set-up.
constexpr double MOVE_SET_UP_S = 2 * 0.0005;

struct Instrument
{
    QTemporaryDir root;
    std::unique_ptr<FirmwareProcess> process;
    CommandClient client;
    std::unique_ptr<ControlClient> control;
    double anchorS = 0;
    int framesPerRun = 0;
    bool ready = false;
    const char* failure = "root";

    QString Command(const QString& text) { return Ask(client, text); }
    QString Word(const QString& text, int index) { return Command(text).section(' ', index, index); }
    double Param(const char* name) { return Word(QStringLiteral("PARAM GET %1").arg(name), 2).toDouble(); }
    std::vector<double> Filters(const char* kind)
    {
        const QStringList words =
            Command(QStringLiteral("FILTER GET %1 ALL").arg(kind)).split(' ', Qt::SkipEmptyParts);
        std::vector<double> values;
        for (int i = 2; i < words.size(); ++i)
            values.push_back(words[i].toDouble());
        return values;
    }
    QJsonObject World(const QByteArray& line) { return control->Ask(line); }
    int64_t SimUs()
    {
        return static_cast<int64_t>(World(R"({"op": "time.get"})").value("sim_us").toDouble());
    }
    int Frames() { return World(R"({"op": "camera.get"})").value("frames").toInt(); }
    // Every sensor register write is followed by its 10 ms.
    int64_t RegisterWrites()
    {
        return static_cast<int64_t>(World(R"({"op": "camera.get"})").value("writes").toDouble());
    }
    // A frame comes after its exposure and the readout of its rows, each row
    // as long as in the exposure formula: (columns + 900) / pixel clock.
    double ReadoutS()
    {
        const QJsonObject camera = World(R"({"op": "camera.get"})");
        const QJsonObject registers = camera.value("registers").toObject();
        auto reg = [&](const char* name) { return registers.value(name).toInt(); };
        const double clock = camera.value("variant").toString() == QLatin1String("B") ? 50e6 : 88e6;
        const int code = reg("0x22");
        const int factor = code != reg("0x23") ? 1
                           : code == 0x11      ? 2
                           : code == 0x22      ? 3
                           : code == 0x33      ? 4
                                               : 1;
        return (reg("0x03") + 1) / factor * (reg("0x04") + 1 + 900.0) / clock;
    }
    bool Scene(const char* slider)
    {
        return World(
                   QByteArray(
                       R"({"op": "scene.set", "scene": {"type": "head", "sample": "step580", "slider": ")") +
                   slider + "\"}}")
            .value("ok")
            .toBool();
    }
    // Started (retried while the heaters warm up) and polled to an OK end.
    bool Run(const QString& noun, const QString& command)
    {
        return StartWhenWarm(client, command).section(' ', 1, 1) == QLatin1String("0x05") &&
               FinishOperation(client, noun) == noun + QStringLiteral(" 0x00");
    }

    Instrument()
    {
        QDir().mkpath(root.path() + "/sim");
        if (!FirmwareProcess::WriteTestSecrets(root.path()))
            return;
        ProvisionedRoot::WriteFactoryCubes(root.path());
        ProvisionedRoot::Write(root.path());
        process = std::make_unique<FirmwareProcess>(root.path());
        if (!process->StartAndWaitForBoot() || !client.Connect("127.0.0.1", process->TcpPort()))
        {
            failure = "firmware start";
            return;
        }
        control = std::make_unique<ControlClient>(ControlClient::SocketPath(root.path()));
        const struct
        {
            const char* what;
            std::function<bool()> step;
        } steps[] = {
            {"developer access",
             [&] { return Command("ACCESS SET level developer test-dev-pw") == "ACCESS 0x00"; }},
            // The simulated lamps' regulation leaves its band now and then between runs.
            {"heater tolerance off", [&] { return Command("PARAM SET DISABLEHEATERTOL 1") == "PARAM 0x00"; }},
            {"white calibration", [&] { return Scene("CAL") && Run("CALWHITE", "CALWHITE RUN FORCE"); }},
            {"side-sensor calibration",
             [&] { return Scene("MEAS") && Run("CALSIDESENSOR", "CALSIDESENSOR RUN FORCE"); }},
            {"the waits", [&] { return Anchor(); }},
        };
        for (const auto& step : steps)
        {
            if (!step.step())
            {
                failure = step.what;
                return;
            }
        }
        ready = true;
    }

    // The waits of one measurement, as its parameters and the factory values give them.
    bool Anchor()
    {
        const std::vector<double> lit = Filters("MEASEXPOSURE");
        const std::vector<double> unlit = Filters("LAMPOFFEXPOSURE");
        const std::vector<double> lampStab = Filters("LAMPSTABILIZATION");
        if (lit.size() != NUM_FILTERS || unlit.size() != NUM_FILTERS || lampStab.size() != NUM_FILTERS)
            return false;
        const double settleS = Param("MEASMOTORSTABILIZATION") / 1000.0;
        const int biasFrames = static_cast<int>(Param("BIASFRAMESTOAVERAGE"));
        const int frames = static_cast<int>(Param("MEASFRAMESTOAVERAGE"));
        const double offWaitS = frames >= 2 ? Param("LAMPOFFAVERAGINGSTABILIZATIONTIMEMS") / 1000.0 : 0.0;
        const double v0 = Param("MOTORSTARTSPEED");
        const double v1 = Param("MOTORRUNSPEED");
        const double ramps = (Param("MOTORRAMPUPTIMEMS") + Param("MOTORRAMPDOWNTIMEMS")) / 1000.0;
        const int s = static_cast<int>(Param("MOTORSTEPSBETWEENFILTERS"));
        const int total = s * static_cast<int>(Param("MOTORFILTERSINSTALLED"));
        const double glossS = (1.0 + Param("GLOSSLAMPSTABILIZATIONTIME")) / 1000.0;
        const double previewS = Word("CAMERA GET PREVIEWEXPOSURE", 2).toDouble();
        QSettings factory(root.path() + "/factory/factorymanager.ini", QSettings::IniFormat);
        const double normalMapStabS = factory.value("LAMP_OFF_EXPOSURE_OPEN", 0.025).toDouble();
        if (v1 <= 0 || total <= 0 || previewS <= 0)
            return false;

        // A move's length: up from the start speed, the run speed, down again.
        auto move = [&](int from, int to)
        {
            int steps = std::abs(to - from);
            if (steps > total / 2)
                steps = total - steps;
            if (steps == 0)
                return 0.0;
            const double rampSteps = (v0 + v1) / 2 * ramps;
            const double run = steps > rampSteps ? ramps + (steps - rampSteps) / v1 : 2 * steps / (v0 + v1);
            return MOVE_SET_UP_S + run;
        };
        auto stepsOf = [&](int filter)
        {
            if (filter == BIAS)
                return s;
            return filter % 2 == 0 ? s * (filter / 2 + 2) : s * ((filter - 1) / 2 + 18);
        };

        double waits = previewS + 3 * (normalMapStabS + previewS) + glossS;
        std::vector<int> order{BIAS};
        for (int f = 0; f < NUM_FILTERS; f += 2)
            order.push_back(f);
        for (int f = 1; f < NUM_FILTERS - 2; f += 2)
            order.push_back(f);
        int at = 0;
        for (int filter : order)
        {
            waits += move(at, stepsOf(filter));
            at = stepsOf(filter);
            if (filter == BIAS)
            {
                waits += settleS + biasFrames * 0.001;
                continue;
            }
            waits += std::max(0.0, settleS - lampStab[filter]);
            waits += frames * (lampStab[filter] + lit[filter] + offWaitS) + frames * unlit[filter];
        }
        waits += move(at, 0);
        anchorS = waits;
        framesPerRun = NORMAL_MAP_FRAMES + biasFrames + 2 * frames * (static_cast<int>(order.size()) - 1);
        return true;
    }
};

Instrument& TheInstrument()
{
    static Instrument instrument;
    return instrument;
}

// Busy loops beside the firmware for as long as they live: a loaded host.
class BusyLoops
{
public:
    explicit BusyLoops(int count)
    {
        for (int i = 0; i < count; ++i)
            m_Loops.emplace_back(
                [this]
                {
                    while (!m_Stop.load(std::memory_order_relaxed))
                    {
                    }
                });
    }
    ~BusyLoops()
    {
        m_Stop = true;
        for (std::thread& loop : m_Loops)
            loop.join();
    }

private:
    std::atomic<bool> m_Stop{false};
    std::vector<std::thread> m_Loops;
};

void BM_MeasurementBesideItsWaits(benchmark::State& state)
{
    Instrument& inst = TheInstrument();
    if (!inst.ready)
    {
        state.SkipWithError(inst.failure);
        return;
    }
    const QByteArray scale = QByteArray::number(static_cast<qlonglong>(state.range(0)));
    inst.World(R"({"op": "time.set", "scale": )" + scale + "}");
    double simS = 0, hostS = 0, lastFrameToDoneMs = 0, registerS = 0;
    const double readoutS = inst.ReadoutS() * inst.framesPerRun;
    const BusyLoops busy(static_cast<int>(state.range(1)));
    for (auto _ : state)
    {
        QElapsedTimer host;
        host.start();
        const int frames = inst.Frames();
        const int64_t writes = inst.RegisterWrites();
        const int64_t startUs = inst.SimUs();
        if (inst.Word("MEAS RUN FORCE SIMPLE", 1) != QLatin1String("0x05"))
        {
            state.SkipWithError("the measurement did not start");
            break;
        }
        // Polled gently until the frame before the last, then as fast as the socket answers.
        while (inst.Frames() < frames + inst.framesPerRun - 1)
            QThread::usleep(500);
        while (inst.Frames() < frames + inst.framesPerRun)
        {
        }
        QElapsedTimer sinceLastFrame;
        sinceLastFrame.start();
        QString status;
        do
            status = inst.Word("MEAS DONE?", 1);
        while (status == QLatin1String("0x05"));
        const double latencyMs = sinceLastFrame.nsecsElapsed() / 1e6;
        const double runS = (inst.SimUs() - startUs) / 1e6;
        hostS += host.nsecsElapsed() / 1e9;
        if (status != QLatin1String("0x00"))
        {
            state.SkipWithError("the measurement did not end OK");
            break;
        }
        state.SetIterationTime(runS);
        simS += runS;
        registerS += 0.010 * static_cast<double>(inst.RegisterWrites() - writes);
        lastFrameToDoneMs = std::max(lastFrameToDoneMs, latencyMs);
    }
    inst.World(R"({"op": "time.set", "scale": 20})");
    const double runs = static_cast<double>(state.iterations());
    // The anchor: the walk's waits, the sensor's register writes and the readout of its frames.
    const double anchorS = inst.anchorS + registerS / runs + readoutS;
    state.counters["sim_s"] = simS / runs;
    state.counters["waits_s"] = inst.anchorS;
    state.counters["registers_s"] = registerS / runs;
    state.counters["readout_s"] = readoutS;
    state.counters["anchor_s"] = anchorS;
    state.counters["ratio"] = simS / runs / anchorS;
    state.counters["ratio_to_waits"] = simS / runs / inst.anchorS;
    state.counters["frame_to_done_ms_max"] = lastFrameToDoneMs;
    // The host's wall time beside the waits at the scale: 1 when the world
    // kept its whole speed and the firmware's own work took no time.
    const double scaleValue = static_cast<double>(state.range(0));
    state.counters["host_s"] = hostS / runs;
    state.counters["anchor_host_s"] = anchorS / scaleValue;
    state.counters["host_ratio"] = hostS / runs / (anchorS / scaleValue);
}
BENCHMARK(BM_MeasurementBesideItsWaits)
    ->ArgNames({"scale", "busy"})
    ->Args({20, 0})
    // One busy loop a core, at most eight: a machine that is shared stays usable.
    ->Args({20, std::min<int>(8, std::max<int>(1, static_cast<int>(std::thread::hardware_concurrency())))})
    ->Args({1, 0})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
} // namespace
