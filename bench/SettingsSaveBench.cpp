// The settings files' cost on the command road, against the running firmware
// over loopback TCP, beside its anchors in the same run: a password check
// (ACCESS SET, which reads the secrets file) beside ACCESS GET; a PARAM SET
// of the value a parameter already has (its files are read, nothing is
// written) beside PARAM GET; a PARAM SET of a new value beside writing and
// syncing the user parameters' bytes by hand, in the same folder.

#include "blackbox/FirmwareProcess.h"
#include "host/client/CommandClient.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace
{
struct Instrument
{
    QTemporaryDir root;
    std::unique_ptr<FirmwareProcess> process;
    CommandClient client;
    bool ready = false;

    Instrument()
    {
        ready = FirmwareProcess::WriteTestSecrets(root.path());
        process = std::make_unique<FirmwareProcess>(root.path());
        ready = ready && process->StartAndWaitForBoot() && client.Connect("127.0.0.1", process->TcpPort());
        // The user parameters' file exists from here on.
        ready = ready && Ask("PARAM SET MEASFRAMESTOAVERAGE 2") == "PARAM 0x00";
    }
    QString Ask(const QString& command)
    {
        SCP answer;
        return client.Send(command, &answer) ? CommandClient::AnswerText(answer) : QString();
    }
};

Instrument& TheInstrument()
{
    static Instrument instrument;
    return instrument;
}

void Commands(benchmark::State& state, const QStringList& commands, const QString& answer)
{
    Instrument& inst = TheInstrument();
    if (!inst.ready)
    {
        state.SkipWithError("firmware did not start");
        return;
    }
    int i = 0;
    for (auto _ : state)
    {
        const QString got = inst.Ask(commands[i++ % commands.size()]);
        if (!got.startsWith(answer))
        {
            state.SkipWithError(qPrintable("unexpected answer " + got));
            break;
        }
    }
}

void BM_AccessGet(benchmark::State& state)
{
    Commands(state, {"ACCESS GET LEVEL"}, "ACCESS 0x00");
}
void BM_AccessSet(benchmark::State& state)
{
    Commands(state, {"ACCESS SET LEVEL FACTORY test-fac-pw"}, "ACCESS 0x00");
}
void BM_ParamGet(benchmark::State& state)
{
    Commands(state, {"PARAM GET MEASFRAMESTOAVERAGE"}, "PARAM 0x00");
}
void BM_ParamSetUnchanged(benchmark::State& state)
{
    Commands(state, {"PARAM SET MEASFRAMESTOAVERAGE 2"}, "PARAM 0x00");
}
void BM_ParamSetNew(benchmark::State& state)
{
    Commands(state, {"PARAM SET MEASFRAMESTOAVERAGE 3", "PARAM SET MEASFRAMESTOAVERAGE 2"}, "PARAM 0x00");
}

// The anchor of a save: the same bytes written to a file of the same folder,
// synced to the disk, by hand.
void BM_WriteAndSyncByHand(benchmark::State& state)
{
    Instrument& inst = TheInstrument();
    QFile params(inst.root.path() + "/user/params.ini");
    if (!inst.ready || !params.open(QIODevice::ReadOnly))
    {
        state.SkipWithError("no parameters file");
        return;
    }
    const QByteArray bytes = params.readAll();
    const QByteArray path = QFile::encodeName(inst.root.path() + "/user/by-hand.ini");
    for (auto _ : state)
    {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const bool ok = fd >= 0 &&
                        ::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())) == bytes.size() &&
                        ::fsync(fd) == 0;
        if (fd >= 0)
            ::close(fd);
        if (!ok)
        {
            state.SkipWithError("write failed");
            break;
        }
    }
    state.counters["bytes"] = bytes.size();
}

BENCHMARK(BM_AccessGet)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AccessSet)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParamGet)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParamSetUnchanged)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteAndSyncByHand)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParamSetNew)->Unit(benchmark::kMicrosecond);
} // namespace
