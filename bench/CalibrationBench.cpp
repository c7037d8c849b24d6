// The calibrations of the running firmware on a provisioned root with the
// simulated factory's cubes:
// - the white calibration (exposure search and walk) on the simulated clock,
//   beside the plain sum of the waits it is made of: every frame from its
//   pulse to its delivery as the simulated camera counts it (ratio_to_exposures:
//   the exposures and readouts alone), the lamps' stabilisation before every
//   lit frame, the settling after every move of the search, the camera's
//   10 ms after each register write, and the same wheel moves made by a plain
//   loop of MOTOR SEEK;
// - the FOVSS calibration's 60 re-executions and the chained black's 30 in
//   host time, beside a plain loop over the same full frames (dark frame
//   subtracted, turned to doubles, averaged);
// - the whole chain (white, then side sensor with its black) beside its hints.
// Each runs once: the counters carry the figures.

#include "blackbox/FirmwareProcess.h"
#include "host/client/CommandClient.h"
#include "image/ImageHelper.h"
#include "image/ZEL_Camera_Raw_Image.h"
#include "sim/factory/SimProvision.h"
#include "support/ControlClient.h"
#include "support/HostAsk.h"
#include "support/Wheel.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

namespace
{
constexpr double HINT_S = 45.0;
// The camera driver's settling after every register write.
constexpr double REGISTER_WAIT_S = 0.010;

struct Instrument
{
    QTemporaryDir root;
    std::unique_ptr<FirmwareProcess> process;
    CommandClient client;
    std::unique_ptr<ControlClient> control;
    bool ready = false;

    QString Command(const QString& text) { return Ask(client, text); }
    QJsonObject Control(const QByteArray& line) { return control->Ask(line); }
    double SimSeconds() { return Control(R"({"op": "time.get"})").value("sim_us").toDouble() / 1e6; }
    // Summed over the frames: from each pulse to its delivery, or their exposures and readouts alone.
    double CameraSeconds(const char* which)
    {
        return Control(R"({"op": "camera.get"})").value(QLatin1String(which)).toDouble() / 1e6;
    }
    int Pulses() { return Control(R"({"op": "camera.get"})").value("pulses").toInt(); }
    bool Scene(const char* slider)
    {
        return Control(QByteArray(R"({"op": "scene.set", "scene": {"type": "head", "slider": ")") + slider +
                       "\"}}")
            .value("ok")
            .toBool();
    }
    // Started (retried while the heaters warm up), then polled to its end.
    // The host seconds of the run, and of its tail after the last frame pulse.
    struct Run
    {
        bool ok = false;
        double hostS = 0.0;
        double firstPulseS = 0.0;
        double tailS = 0.0;
    };
    Run RunToEnd(const QString& noun, const QString& words)
    {
        Run run;
        const QString started = StartWhenWarm(client, noun + " RUN " + words);
        QElapsedTimer host;
        host.start();
        if (started.section(' ', 1, 1) != QLatin1String("0x05"))
            return run;
        const int firstPulses = Pulses();
        int pulses = firstPulses;
        double lastPulseS = 0.0;
        for (;;)
        {
            const int now = Pulses();
            if (now != pulses)
            {
                if (pulses == firstPulses)
                    run.firstPulseS = host.nsecsElapsed() / 1e9;
                pulses = now;
                lastPulseS = host.nsecsElapsed() / 1e9;
            }
            const QString done = Command(noun + " DONE?");
            if (done != noun + " 0x05")
            {
                run.hostS = host.nsecsElapsed() / 1e9;
                run.tailS = run.hostS - lastPulseS;
                run.ok = done == noun + " 0x00";
                return run;
            }
            if (host.elapsed() > 120000)
                return run;
            QThread::msleep(1);
        }
    }
    bool SetParam(const char* name, uint32_t value)
    {
        return Command(QStringLiteral("PARAM SET %1 %2").arg(QLatin1String(name)).arg(value)) == "PARAM 0x00";
    }

    Instrument()
    {
        QDir().mkpath(root.path() + "/sim");
        if (!FirmwareProcess::WriteTestSecrets(root.path()))
            return;
        ProvisionedRoot::Write(root.path());
        if (!SimProvision::WriteFactoryData(root.path()).isEmpty())
            return;
        process = std::make_unique<FirmwareProcess>(root.path());
        if (!process->StartAndWaitForBoot() || !client.Connect("127.0.0.1", process->TcpPort()))
            return;
        control = std::make_unique<ControlClient>(ControlClient::SocketPath(root.path()));
        ready = control->Connected() && Command("ACCESS SET level factory test-fac-pw") == "ACCESS 0x00" &&
                Scene("CAL");
    }
};

Instrument& TheInstrument()
{
    static Instrument instrument;
    return instrument;
}

// The measurement's wheel order: the bias, the even filters, the odd ones (no 690 nm).
QStringList WalkOrder()
{
    QStringList order{QStringLiteral("BIAS")};
    for (int wl = 400; wl <= 700; wl += 20)
        order << QString::number(wl);
    for (int wl = 410; wl <= 670; wl += 20)
        order << QString::number(wl);
    return order;
}

// The wheel moved to `position` by the MOTOR command, polled to its end.
bool Seek(Instrument& inst, const QString& position)
{
    if (inst.Command("MOTOR SEEK " + position).section(' ', 1, 1) != QLatin1String("0x05"))
        return false;
    QString done;
    while ((done = inst.Command("MOTOR DONE?")) == QLatin1String("MOTOR 0x05"))
        QThread::msleep(1);
    return done == QLatin1String("MOTOR 0x00");
}

// The camera's register writes since the trace entry `since` (the
// accelerometer on the same bus writes one byte and reads).
int CameraRegisterWrites(Instrument& inst, double since)
{
    const QJsonArray events =
        inst.Control(QStringLiteral(R"({"op": "trace.get", "kind": "i2c", "since": %1})")
                         .arg(since, 0, 'f', 0)
                         .toUtf8())
            .value("events")
            .toArray();
    int writes = 0;
    for (const QJsonValue& event : events)
    {
        const QJsonArray messages = event.toObject().value("messages").toArray();
        writes += messages.size() == 1 && messages[0].toObject().value("write").toString().size() == 6;
    }
    return writes;
}

// Simulated seconds of a plain loop of wheel moves through `order`.
double PlainMoves(Instrument& inst, const QStringList& order)
{
    double total = 0.0;
    for (const QString& position : order)
    {
        const double start = inst.SimSeconds();
        if (!Seek(inst, position))
            return -1.0;
        total += inst.SimSeconds() - start;
    }
    return total;
}

void BM_WhiteCalibrationOnTheSimulatedClock(benchmark::State& state)
{
    Instrument& inst = TheInstrument();
    if (!inst.ready)
    {
        state.SkipWithError("firmware did not start");
        return;
    }
    for (auto _ : state)
    {
        // The exposure search and the walk alone: the FOVSS calibration has no waits on the instrument.
        if (!inst.SetParam("PROCESSMASKCALWHITE", 0x02009F00) || !inst.RunToEnd("CALWHITE", "FORCE").ok)
        {
            state.SkipWithError("first white calibration failed");
            return;
        }
        // The second starts at the exposures the first found (one search frame per
        // filter), and where the plain loop of moves starts too.
        if (!Seek(inst, QStringLiteral("670")))
        {
            state.SkipWithError("wheel did not move");
            return;
        }
        inst.Control(R"({"op": "optics.set", "dark_filter_nm": 0})");
        const double frames0 = inst.CameraSeconds("frame_us");
        const double exposures0 = inst.CameraSeconds("exposure_us");
        const double since = inst.Control(R"({"op": "trace.get", "kind": "i2c"})").value("last").toDouble();
        // Measured at the time scale of the argument (1: the instrument's own pace).
        inst.Control(QStringLiteral(R"({"op": "time.set", "scale": %1})").arg(state.range(0)).toUtf8());
        const double sim0 = inst.SimSeconds();
        const Instrument::Run run = inst.RunToEnd("CALWHITE", "FORCE");
        const double ours = inst.SimSeconds() - sim0;
        inst.Control(R"({"op": "time.set", "scale": 20})");
        const double registers = CameraRegisterWrites(inst, since) * REGISTER_WAIT_S;
        const double frames = inst.CameraSeconds("frame_us") - frames0;
        const double exposures = inst.CameraSeconds("exposure_us") - exposures0;
        const int litFrames = inst.Control(R"({"op": "optics.get"})").value("lit_frames").toInt();
        if (!run.ok)
        {
            state.SkipWithError("white calibration failed");
            return;
        }
        const QStringList stabilisation = inst.Command("FILTER GET LAMPSTABILIZATION ALL").split(' ').mid(2);
        double stabilisationPerPass = 0.0;
        for (int p = 0; p < stabilisation.size(); ++p)
            if (p != 29) // 690 nm is never lit
                stabilisationPerPass += stabilisation[p].toDouble();
        const double lamps = stabilisationPerPass * litFrames / 30.0;
        const double settle =
            31 * inst.Command("PARAM GET CALEXPOSUREMOTORDELAYMS").section(' ', 2, 2).toDouble() / 1000.0;
        // The same moves at the host's pace, so that polling adds next to nothing.
        inst.Control(R"({"op": "time.set", "scale": 1})");
        const QStringList walk = WalkOrder();
        const double moves = Seek(inst, QStringLiteral("670"))
                                 ? PlainMoves(inst, walk + QStringList{QStringLiteral("HOME")} + walk)
                                 : -1.0;
        inst.Control(R"({"op": "time.set", "scale": 20})");
        inst.SetParam("PROCESSMASKCALWHITE", 0x12009F00);
        if (moves < 0)
        {
            state.SkipWithError("plain moves failed");
            return;
        }
        const double anchor = frames + lamps + settle + moves + registers;
        state.counters["ours_sim_s"] = ours;
        state.counters["anchor_sim_s"] = anchor;
        state.counters["ratio"] = ours / anchor;
        state.counters["frames_s"] = frames;
        state.counters["exposures_s"] = exposures;
        state.counters["ratio_to_exposures"] = ours / (anchor - frames + exposures);
        state.counters["lamps_s"] = lamps;
        state.counters["settle_s"] = settle;
        state.counters["moves_s"] = moves;
        state.counters["registers_s"] = registers;
        state.counters["lit_frames"] = litFrames;
        state.counters["host_s"] = run.hostS;
    }
}
BENCHMARK(BM_WhiteCalibrationOnTheSimulatedClock)->Arg(20)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Every lit frame of a raw cube with its unlit partner of the same wavelength.
struct FramePair
{
    CameraRawFrame lit;
    CameraRawFrame unlit;
};

std::vector<FramePair> PairsOf(const QString& path)
{
    QFile file(path);
    std::vector<FramePair> pairs;
    if (!file.open(QIODevice::ReadOnly))
        return pairs;
    const QByteArray bytes = file.readAll();
    std::map<uint32_t, CameraRawFrame> lit, unlit;
    for (int i = 0; i < GetNumberOfFramesInFile(bytes); ++i)
    {
        CameraRawFrame frame;
        InjectManagedFrameFromFile(bytes, static_cast<uint16_t>(i), frame);
        (frame.m_LampState != 0 ? lit : unlit)[frame.m_WaveLength] = frame;
    }
    for (auto& [wavelength, frame] : lit)
        if (unlit.count(wavelength) != 0)
            pairs.push_back({frame, unlit[wavelength]});
    return pairs;
}

// The plain loop: each full frame less its dark frame, as doubles, and its mean.
double PlainPass(const std::vector<FramePair>& pairs, std::vector<double>& grey)
{
    double means = 0.0;
    for (const FramePair& pair : pairs)
    {
        const uint32_t n = pair.lit.m_Width * pair.lit.m_Height;
        grey.resize(n);
        const auto* lit = pair.lit.GetImageData();
        const auto* dark = pair.unlit.GetImageData();
        double sum = 0.0;
        for (uint32_t i = 0; i < n; ++i)
        {
            grey[i] = static_cast<double>(lit[i]) - static_cast<double>(dark[i]);
            sum += grey[i];
        }
        means += sum / n;
    }
    return means;
}

void BM_MasterReexecutionsInHostTime(benchmark::State& state)
{
    Instrument& inst = TheInstrument();
    if (!inst.ready)
    {
        state.SkipWithError("firmware did not start");
        return;
    }
    const QString factory = inst.root.path() + "/factory/";
    // The cubes read and paired as the re-executions read them.
    const auto readCubes = [&factory]
    {
        std::vector<FramePair> pairs;
        for (const char* cube : {"mastercalwhitecube.bin", "mastercalblackcube.bin", "calblackcube.bin"})
        {
            const std::vector<FramePair> more = PairsOf(factory + cube);
            pairs.insert(pairs.end(), more.begin(), more.end());
        }
        return pairs;
    };
    for (auto _ : state)
    {
        // The FOVSS calibration ends where the exposure search's first frame begins.
        inst.Scene("CAL");
        const Instrument::Run white = inst.RunToEnd("CALWHITE", "FORCE");
        // The chained black: the side sensor's tail after its walk, less the tail without it.
        inst.Scene("MEAS");
        const Instrument::Run chained = inst.RunToEnd("CALSIDESENSOR", "FORCE");
        inst.SetParam("PROCESSMASKCALSIDESENSOR", 0x04003F00);
        const Instrument::Run alone = inst.RunToEnd("CALSIDESENSOR", "FORCE");
        inst.SetParam("PROCESSMASKCALSIDESENSOR", 0x24003F00);
        if (!white.ok || !chained.ok || !alone.ok)
        {
            state.SkipWithError("a calibration failed");
            return;
        }
        std::vector<double> grey;
        std::vector<FramePair> pairs;
        double plain = 1e9;
        double plainFrames = 1e9;
        for (int i = 0; i < 3; ++i)
        {
            QElapsedTimer timer;
            timer.start();
            pairs = readCubes();
            const double read = timer.nsecsElapsed() / 1e9;
            benchmark::DoNotOptimize(PlainPass(pairs, grey));
            plain = std::min(plain, timer.nsecsElapsed() / 1e9);
            plainFrames = std::min(plainFrames, timer.nsecsElapsed() / 1e9 - read);
        }
        const double ours = white.firstPulseS + (chained.tailS - alone.tailS);
        state.counters["fovss_s"] = white.firstPulseS;
        state.counters["chained_black_s"] = chained.tailS - alone.tailS;
        state.counters["ours_host_s"] = ours;
        state.counters["anchor_host_s"] = plain;
        state.counters["anchor_frames_only_s"] = plainFrames;
        state.counters["frames"] = static_cast<double>(pairs.size());
        state.counters["ratio"] = ours / plain;
    }
}
BENCHMARK(BM_MasterReexecutionsInHostTime)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_CalibrationChainInHostTime(benchmark::State& state)
{
    Instrument& inst = TheInstrument();
    if (!inst.ready)
    {
        state.SkipWithError("firmware did not start");
        return;
    }
    for (auto _ : state)
    {
        inst.Scene("CAL");
        const Instrument::Run white = inst.RunToEnd("CALWHITE", "FORCE");
        inst.Scene("MEAS");
        const Instrument::Run sideSensor = inst.RunToEnd("CALSIDESENSOR", "FORCE");
        if (!white.ok || !sideSensor.ok)
        {
            state.SkipWithError("a calibration failed");
            return;
        }
        state.counters["white_s"] = white.hostS;
        state.counters["white_hint_s"] = HINT_S;
        state.counters["sidesensor_s"] = sideSensor.hostS;
        state.counters["sidesensor_hint_s"] = HINT_S;
    }
}
BENCHMARK(BM_CalibrationChainInHostTime)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
} // namespace
