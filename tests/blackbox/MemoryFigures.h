#pragma once

// The memory of a firmware process seen from outside: the kernel's figures of
// the process (or, under user-mode emulation, of the board's part of it), the
// phase of the run in which its peak came, and what the instrument's
// structures hold, as the firmware logs it from their frames' sizes.

#include <QString>
#include <QVector>

#include <atomic>
#include <functional>
#include <thread>

namespace MemoryFigures
{
constexpr double MiB = 1024.0 * 1024.0;

// Resident set figures of a process, in bytes, now and at the peak: the
// whole, and its own part: its anonymous pages (heap, stacks, pixel buffers)
// and the pages it maps of files under its installation root. The pages of
// the program and the system's libraries are not its own: the kernel drops
// them and reads them back at will when the machine's memory runs short, so
// that a busy machine moves them by tens of MiB.
struct Resident
{
    qint64 now = -1;
    qint64 peak = -1;
    qint64 own = -1;
    qint64 ownPeak = -1;
};

// A process's figures now (the peaks as now), from its mappings. Under
// user-mode emulation the process is the emulator: the board's process is
// what it maps for its guest, the first 4 GiB of its address space. The
// emulator's own heap grows with every guest thread it has run and is no part
// of the board's memory.
Resident ResidentOf(qint64 pid, const QString& root);

// The pixel bytes of the frames three structures hold, as the firmware logs
// them once an operation's pipelines are done: "Frames held: store N,
// calibration cubes N, image cube N bytes".
struct Held
{
    qint64 store = 0;
    qint64 calibrationCubes = 0;
    qint64 imageCube = 0;
    qint64 Total() const { return store + calibrationCubes + imageCube; }
};

// Every such line of a debug log, in order.
QVector<Held> HeldIn(const QString& log);

// The phases of the road, in order.
constexpr const char* BOOT = "the boot";
constexpr const char* WHITE_CALIBRATION = "the white calibration";
constexpr const char* SIDE_SENSOR_CALIBRATION = "the side-sensor calibration";
constexpr const char* MEASUREMENTS = "the measurements";

// The resident set of a blank instrument after its boot (a fresh root with
// the test secrets only): libraries, heap and the simulated board, no
// factory data. `now` -1 with `error` set when it did not boot.
Resident BlankBootResident(QString* error);

// Watches a firmware process through the phases of a run and notes the phase
// in which its peak came and the frames held that the firmware logged in
// each. A sampler keeps the largest figures it sees (natively the kernel
// keeps the whole resident set's peak).
class Watch
{
public:
    // `root`: the firmware's installation root; `log`: its debug log as it stands.
    Watch(qint64 pid, const QString& root, std::function<QString()> log);
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    Resident Now();
    // Ends the phase named: the peak's phase when the peak of its own memory rose in it.
    void EndPhase(const QString& name);
    QString PeakPhase() const { return m_PeakPhase; }
    // The most the structures held at a moment the firmware logged in the
    // peak's phase; false when it logged none there.
    bool HeldAtPeak(Held* held) const;
    // What they held at the last moment logged; false before the first.
    bool HeldLast(Held* held) const;

private:
    qint64 m_Pid;
    QString m_Root;
    std::function<QString()> m_Log;
    std::atomic<qint64> m_Peak{0};
    std::atomic<qint64> m_OwnPeak{0};
    std::atomic<bool> m_Stop{false};
    std::thread m_Sampler;
    qint64 m_PeakSoFar = 0;
    QString m_PeakPhase;
    QVector<Held> m_Held;     // every line logged up to the last phase's end
    int m_PeakPhaseFirst = 0; // the peak phase's lines in m_Held: [first, end)
    int m_PeakPhaseEnd = 0;
};
} // namespace MemoryFigures
