// The simulated USB cable beside loopback TCP, on one running firmware: a
// 50 MB FILE GET in each transport's packets and one small command's round
// trip. The USB figures should stay within 1.5 times TCP's.

#include "blackbox/FirmwareProcess.h"
#include "host/client/CommandClient.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <memory>

namespace
{
constexpr int kFileSize = 50 * 1000 * 1000;

// One firmware serves both clients, so the two transports are compared on the same process and the
// same file.
struct Instrument
{
    QTemporaryDir root;
    std::unique_ptr<FirmwareProcess> process;
    CommandClient tcp;
    CommandClient usb;
    bool ready = false;

    Instrument()
    {
        process = std::make_unique<FirmwareProcess>(root.path());
        if (!process->StartAndWaitForBoot())
            return;
        QByteArray file(kFileSize, Qt::Uninitialized);
        for (int i = 0; i < file.size(); ++i)
            file[i] = char(i * 131 + 7);
        QFile out(root.path() + QStringLiteral("/user/large.bin"));
        // The file is written straight into the firmware's folder, not uploaded. The flush matters
        // because the firmware is another process and can't see bytes still in this QFile's
        // buffer. Only then are the two connections made.
        ready = out.open(QIODevice::WriteOnly) && out.write(file) == file.size() && out.flush() &&
                tcp.Connect("127.0.0.1", process->TcpPort()) &&
                usb.ConnectLocal(root.path() + QStringLiteral("/sim/usb-host.sock"));
    }
};

Instrument& TheInstrument()
{
    // The first benchmark to run pays for the boot and the file, before its timed loop; the others
    // reuse both. A failed start isn't tried again.
    static Instrument instrument;
    return instrument;
}

// Returns null once it has marked the run as skipped, and the caller must then return without
// entering its loop. The pointer leads into the static instrument, so the caller doesn't own it.
CommandClient* Client(benchmark::State& state, bool usb)
{
    Instrument& inst = TheInstrument();
    if (!inst.ready)
    {
        state.SkipWithError("firmware did not start");
        return nullptr;
    }
    return usb ? &inst.usb : &inst.tcp;
}

// The whole file, in the packets the transport's downloads use.
bool FileGet(CommandClient& client, int64_t* bytes)
{
    SCP answer;
    // Opens the download; the bytes are counted from the next request on.
    if (!client.Send(QStringLiteral("FILE GET user large.bin !"), &answer, 60000) || !answer.IsStatusOk())
        return false;
    *bytes = 0;
    // Bounds the loop if the answers never report the end. At 1000 packets the file still fits as
    // long as they average 50000 bytes.
    for (int guard = 0; guard < 1000; ++guard)
    {
        if (!client.Send(QStringLiteral("FILE GET user large.bin"), &answer, 60000) || !answer.IsStatusOk())
            return false;
        *bytes += answer.GetBinary().size();
        // A first argument of 0 marks the last packet, already added above. The download succeeds
        // only if the total is exactly the file's size.
        if (answer.GetArgInt(0) == 0)
            return *bytes == kFileSize;
    }
    return false;
}

void FileGet50MB(benchmark::State& state, bool usb)
{
    CommandClient* client = Client(state, usb);
    if (!client)
        return;
    for (auto _ : state)
    {
        int64_t bytes = 0;
        if (!FileGet(*client, &bytes))
        {
            state.SkipWithError("download failed");
            return;
        }
        // SetBytesProcessed replaces the total, so the earlier one is added back: 50000000 after
        // one iteration, 100000000 after two.
        state.SetBytesProcessed(state.bytes_processed() + bytes);
    }
}

void RoundTrip(benchmark::State& state, bool usb)
{
    CommandClient* client = Client(state, usb);
    if (!client)
        return;
    // Made once outside the loop, so that its construction isn't timed with the round trips.
    SCP answer;
    for (auto _ : state)
    {
        if (!client->Send(QStringLiteral("PARAM GET CALWHITETIMEOUT"), &answer))
        {
            state.SkipWithError("no answer");
            return;
        }
        benchmark::DoNotOptimize(answer);
    }
}

void BM_FileGet50MB_Tcp(benchmark::State& state)
{
    FileGet50MB(state, false);
}
void BM_FileGet50MB_Usb(benchmark::State& state)
{
    FileGet50MB(state, true);
}
void BM_RoundTrip_Tcp(benchmark::State& state)
{
    RoundTrip(state, false);
}
void BM_RoundTrip_Usb(benchmark::State& state)
{
    RoundTrip(state, true);
}
// Wall-clock time is used because the client mostly waits for the firmware's process, which its
// own CPU time would leave out.
BENCHMARK(BM_FileGet50MB_Tcp)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FileGet50MB_Usb)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RoundTrip_Tcp)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RoundTrip_Usb)->Unit(benchmark::kMicrosecond)->UseRealTime();
} // namespace
