/*
 * Reads a firmware process's memory from /proc and the frame sizes it logs, and sets both against
 * the phases of a run. ResidentOf is the base: it walks the mappings for the process's own part
 * and, natively, takes the whole set from the kernel's status. BlankBootResident repeats it on a
 * throwaway instrument until growth settles. Watch calls it from a sampler thread and from its
 * caller's, which meet in the atomic peaks and the stop flag; the phase bookkeeping has no lock,
 * so EndPhase and the Held getters belong on one thread.
 */
#include "blackbox/MemoryFigures.h"

#include "blackbox/FirmwareProcess.h"
#include "sim/board/SimWorld.h"
#include "support/ControlClient.h"
#include "support/WaitFor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <map>
#include <utility>

namespace MemoryFigures
{
namespace
{
// The kernel's whole resident set and its peak (VmRSS, VmHWM).
void StatusOf(qint64 pid, Resident* r)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    // A process that has gone leaves the caller's figures untouched, so they stay at -1.
    if (!status.open(QIODevice::ReadOnly))
        return;
    for (const QByteArray& line : status.readAll().split('\n'))
    {
        const QList<QByteArray> words = line.simplified().split(' ');
        // "VmRSS:    2048 kB" simplifies to three words and gives 2048 * 1024 = 2097152 bytes.
        if (words.size() == 3 && words[2] == "kB")
        {
            if (words[0] == "VmRSS:")
                r->now = words[1].toLongLong() * 1024;
            else if (words[0] == "VmHWM:")
                r->peak = words[1].toLongLong() * 1024;
        }
    }
}

// The resident set and its own part from the mappings; under emulation only
// the guest's.
void MappingsOf(qint64 pid, const QString& root, bool guest, qint64* resident, qint64* own)
{
    QFile smaps(QStringLiteral("/proc/%1/smaps").arg(pid));
    if (!smaps.open(QIODevice::ReadOnly))
        return;
    // The trailing slash keeps a root /tmp/a from also matching files under /tmp/ab.
    const QByteArray underRoot = QFile::encodeName(root) + '/';
    struct Figures
    {
        qint64 resident = 0;
        qint64 own = 0;
    };
    // A read of a changing process may list a mapping twice: one figure per start address.
    std::map<qulonglong, Figures> mappings;
    // Null while the detail lines belong to a mapping that is not counted.
    Figures* mapping = nullptr;
    bool ofRoot = false;
    for (const QByteArray& line : smaps.readAll().split('\n'))
    {
        // A mapping's line: start-end perms offset device inode [path].
        const int dash = line.indexOf('-');
        const int space = line.indexOf(' ');
        if (dash > 0 && space > dash)
        {
            bool ok = false;
            const qulonglong start = line.left(dash).toULongLong(&ok, 16);
            bool endOk = false;
            const qulonglong end = line.mid(dash + 1, space - dash - 1).toULongLong(&endOk, 16);
            const QList<QByteArray> fields = line.simplified().split(' ');
            ofRoot = fields.size() > 5 && fields[5].startsWith(underRoot);
            // Assigning a fresh Figures makes a second listing of the same start replace the first
            // instead of adding to it. The pointer stays valid because std::map does not move its
            // elements on insertion. For a guest, a mapping that ends exactly at 4 GiB still
            // counts.
            mapping = ok && endOk && (!guest || end <= (qulonglong(1) << 32)) ? &(mappings[start] = Figures())
                                                                              : nullptr;
            continue;
        }
        if (mapping == nullptr)
            continue;
        const qint64 bytes = line.simplified().split(' ').value(1).toLongLong() * 1024;
        if (line.startsWith("Rss:"))
        {
            // A file under the root counts in full as own, any other mapping only by its anonymous
            // pages: a library with Rss 800 kB and Anonymous 40 kB adds 800 to the resident set
            // and 40 to the own part.
            mapping->resident = bytes;
            if (ofRoot)
                mapping->own = bytes;
        }
        else if (line.startsWith("Anonymous:") && !ofRoot)
            mapping->own = bytes;
    }
    *resident = 0;
    *own = 0;
    for (const auto& figures : mappings)
    {
        *resident += figures.second.resident;
        *own += figures.second.own;
    }
}
} // namespace

// `root` must be canonical, since the kernel lists resolved paths and they are compared as text.
Resident ResidentOf(qint64 pid, const QString& root)
{
    Resident r;
    qint64 resident = -1;
    MappingsOf(pid, root, FirmwareProcess::Emulated(), &resident, &r.own);
    // The kernel's status would count the emulator too, so the guest's mappings stand in for it
    // and the peak is only this moment's; Watch raises it over its samples.
    if (FirmwareProcess::Emulated())
        r.now = r.peak = resident;
    else
        StatusOf(pid, &r);
    r.ownPeak = r.own;
    return r;
}

QVector<Held> HeldIn(const QString& log)
{
    // Anchoring at the line's end leaves out a line the firmware has only partly written.
    static const QRegularExpression line(
        QStringLiteral(" : Frames held: store (\\d+), calibration cubes (\\d+), image cube (\\d+) bytes$"),
        QRegularExpression::MultilineOption);
    QVector<Held> held;
    for (QRegularExpressionMatchIterator it = line.globalMatch(log); it.hasNext();)
    {
        const QRegularExpressionMatch match = it.next();
        held.append(Held{match.captured(1).toLongLong(), match.captured(2).toLongLong(),
                         match.captured(3).toLongLong()});
    }
    return held;
}

Resident BlankBootResident(QString* error)
{
    Resident figures;
    // Declared before the firmware, so the directory is removed only after the process object is
    // gone.
    QTemporaryDir root;
    if (!root.isValid() || !QDir().mkpath(root.path() + "/sim") ||
        !FirmwareProcess::WriteTestSecrets(root.path()))
    {
        *error = QStringLiteral("no blank root");
        return figures;
    }
    FirmwareProcess firmware(root.path());
    if (!firmware.StartAndWaitForBoot())
    {
        *error = QStringLiteral("the blank instrument did not boot: ") + firmware.LogText().right(2000);
        return figures;
    }
    const QString rootPath = QFileInfo(root.path()).canonicalFilePath();
    // After the boot the heap grows by some MiB until the simulated board's
    // trace holds its latest events in full, at the pace the host lets the
    // firmware go: the figures once it is full and its own memory has then
    // grown by less than half a MiB in two seconds.
    const int limitMs = FirmwareProcess::Emulated() ? 600000 : 120000;
    ControlClient control(ControlClient::SocketPath(root.path()));
    const auto traceFull = [&]
    {
        const QJsonObject answer = control.Ask(R"({"op": "trace.get", "since": 4503599627370496})");
        return answer.value("last").toDouble() >= double(SimWorld::TRACE_LIMIT);
    };
    if (!WaitFor(traceFull, limitMs, 200))
    {
        *error = QStringLiteral("the blank instrument's trace did not fill");
        return figures;
    }
    QVector<Resident> seen{ResidentOf(firmware.ProcessId(), rootPath)};
    // Samples are 500 ms apart, so the fifth from the end is four intervals, two seconds, back.
    // The cap is 240 samples natively and 1200 under emulation; reaching it also ends the loop,
    // without an error.
    while (seen.size() < limitMs / 500 &&
           (seen.size() < 5 || seen.last().own - seen[seen.size() - 5].own >= qint64(MiB / 2)))
    {
        QThread::msleep(500);
        seen.append(ResidentOf(firmware.ProcessId(), rootPath));
    }
    firmware.Terminate();
    return seen.last();
}

Watch::Watch(qint64 pid, const QString& root, std::function<QString()> log)
    : m_Pid(pid), m_Root(QFileInfo(root).canonicalFilePath()), m_Log(std::move(log))
{
    // Started in the body, when every member the thread reads has been initialised.
    m_Sampler = std::thread(
        [this]
        {
            while (!m_Stop)
            {
                Now();
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
}

Watch::~Watch()
{
    // Must come before the join, which would otherwise wait for a loop that does not end.
    m_Stop = true;
    if (m_Sampler.joinable())
        m_Sampler.join();
}

Resident Watch::Now()
{
    Resident r = ResidentOf(m_Pid, m_Root);
    const auto raise = [](std::atomic<qint64>& peak, qint64 value)
    {
        qint64 seen = peak;
        // A failed exchange reloads `seen`, so the loop ends once the value is stored or another
        // thread has stored one as high. After a success `seen` is still the old peak, hence the
        // max: peak 100 and value 130 return 130, value 90 returns 100.
        while (value > seen && !peak.compare_exchange_weak(seen, value))
        {
        }
        return std::max(seen, value);
    };
    r.peak = raise(m_Peak, r.peak);
    r.ownPeak = raise(m_OwnPeak, r.own);
    return r;
}

void Watch::EndPhase(const QString& name)
{
    const qint64 peak = Now().ownPeak;
    // The phase's operations have ended, and with them their lines.
    const int first = m_Held.size();
    m_Held = HeldIn(m_Log());
    // The peak never falls, so a strict rise means it came since the last EndPhase: with 40, 70
    // and 70 MiB the second phase keeps it. Two lines held before and five now give the range [2,
    // 5).
    if (peak > m_PeakSoFar)
    {
        m_PeakSoFar = peak;
        m_PeakPhase = name;
        m_PeakPhaseFirst = first;
        m_PeakPhaseEnd = m_Held.size();
    }
}

bool Watch::HeldAtPeak(Held* held) const
{
    // An empty range would make max_element return its end, which must not be dereferenced.
    if (m_PeakPhaseEnd <= m_PeakPhaseFirst)
        return false;
    *held = *std::max_element(m_Held.begin() + m_PeakPhaseFirst, m_Held.begin() + m_PeakPhaseEnd,
                              [](const Held& a, const Held& b) { return a.Total() < b.Total(); });
    return true;
}

bool Watch::HeldLast(Held* held) const
{
    if (m_Held.isEmpty())
        return false;
    *held = m_Held.last();
    return true;
}
} // namespace MemoryFigures
