// The firmware's resident memory across repeated 50 MB transfers each way,
// over TCP and over the simulated USB host: it should level off after the
// first transfer (a finished transfer's buffers released or reused).

#include "blackbox/FirmwareProcess.h"
#include "host/client/CommandClient.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <memory>

namespace
{
constexpr int kFileSize = 50 * 1000 * 1000;
constexpr int kRounds = 5;

// Takes the number from the VmRSS line, which the kernel gives in kB: "VmRSS: 51200 kB" becomes
// 51200 / 1024 = 50. The result is -1 if the file can't be opened or has no such line.
double RssMB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

bool Ok(CommandClient& c, const QString& text, const QByteArray& binary, SCP* answer)
{
    return c.Send(text, binary, answer, 60000) && answer->IsStatusOk();
}

// One upload of the file in packets, then one download of it.
bool RoundTrip(CommandClient& c, const QByteArray& file, int packet)
{
    SCP answer;
    // Rounds up, so a remainder gets a packet of its own. Packets of 10000000 bytes make 5;
    // packets of 999980 make 51, the last holding 1000 bytes.
    const int packets = (file.size() + packet - 1) / packet;
    // The number sent counts the packets still to come: for 5 packets it runs 4, 3, 2, 1, 0. Only
    // the first carries the " !". mid() cuts the last packet short at the file's end.
    for (int k = 0; k < packets; ++k)
        if (!Ok(c, QStringLiteral("FILE PUT user big.bin %1%2").arg(packets - 1 - k).arg(k == 0 ? " !" : ""),
                file.mid(k * packet, packet), &answer))
            return false;
    // This request opens the download; its answer is checked for status, but its bytes aren't
    // counted.
    if (!Ok(c, QStringLiteral("FILE GET user big.bin !"), QByteArray(), &answer))
        return false;
    qint64 got = 0;
    for (;;)
    {
        if (!Ok(c, QStringLiteral("FILE GET user big.bin"), QByteArray(), &answer))
            return false;
        // Added before the end test, because the packet whose first argument is 0 still belongs to
        // the file.
        got += answer.GetBinary().size();
        if (answer.GetArgInt(0) == 0)
            break;
    }
    return got == file.size();
}

// Each call starts its own firmware in an empty folder, so one transport's figures don't include
// memory the other's transfers left behind.
void Measure(benchmark::State& state, bool usb)
{
    QTemporaryDir root;
    FirmwareProcess fw(root.path());
    if (!fw.StartAndWaitForBoot())
    {
        state.SkipWithError("firmware did not start");
        return;
    }
    CommandClient c;
    const bool connected =
        usb ? c.ConnectLocal(root.path() + "/sim/usb-host.sock") : c.Connect("127.0.0.1", fw.TcpPort());
    if (!connected)
    {
        state.SkipWithError("no connection");
        return;
    }
    QByteArray file(kFileSize, Qt::Uninitialized);
    for (int i = 0; i < file.size(); ++i)
        file[i] = char(i * 131 + 7);
    // Uploads in packets of the size the transport's downloads use.
    const int packet = usb ? 999980 : 10000000;
    for (auto _ : state)
    {
        // Read after connecting but before the first transfer, as the base for the later rounds.
        state.counters["rss_boot_MB"] = RssMB(fw.ProcessId());
        for (int round = 1; round <= kRounds; ++round)
        {
            if (!RoundTrip(c, file, packet))
            {
                state.SkipWithError("transfer failed");
                return;
            }
            // One counter per round, rss_after_1_MB to rss_after_5_MB, so that growth after the
            // first round shows up.
            state.counters["rss_after_" + std::to_string(round) + "_MB"] = RssMB(fw.ProcessId());
        }
    }
}

void BM_TransferMemoryTcp(benchmark::State& state)
{
    Measure(state, false);
}
void BM_TransferMemoryUsb(benchmark::State& state)
{
    Measure(state, true);
}
// Fixed at one iteration: a second would overwrite the boot figure with that of a firmware that
// has already made its transfers.
BENCHMARK(BM_TransferMemoryTcp)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_TransferMemoryUsb)->Iterations(1)->Unit(benchmark::kSecond);
} // namespace
