// The board's road on whichever firmware FirmwareProcess starts (the native
// build, or the board's under its emulator): boot, answers, the white and
// side-sensor calibrations, three patches against the simulated world's
// truth and ten measurements in all, and the process's memory beside the data
// that must be resident.

#include "blackbox/CalibratedHost.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

namespace
{
// Resident set figures of a process, in bytes: the current and the peak.
struct Resident
{
    qint64 now = -1;
    qint64 peak = -1;
};

// The kernel's figures of the process.
Resident ResidentOf(qint64 pid)
{
    Resident r;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return r;
    for (const QByteArray& line : status.readAll().split('\n'))
    {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() == 3 && words[2] == "kB")
        {
            if (words[0] == "VmRSS:")
                r.now = words[1].toLongLong() * 1024;
            else if (words[0] == "VmHWM:")
                r.peak = words[1].toLongLong() * 1024;
        }
    }
    return r;
}

// Under user-mode emulation the process is the emulator: the board's process
// is what it maps for its guest, the first 4 GiB of its address space. The
// emulator's own heap grows with every guest thread it has run and is no part
// of the board's memory. The kernel keeps no peak per mapping: the caller
// keeps the largest value it saw.
qint64 GuestResidentOf(qint64 pid)
{
    QFile smaps(QStringLiteral("/proc/%1/smaps").arg(pid));
    if (!smaps.open(QIODevice::ReadOnly))
        return -1;
    // A read of a changing process may list a mapping twice: one figure per start address.
    std::map<qulonglong, qint64> guest;
    qulonglong start = 0;
    bool inGuest = false;
    for (const QByteArray& line : smaps.readAll().split('\n'))
    {
        const int dash = line.indexOf('-');
        const int space = line.indexOf(' ');
        if (dash > 0 && space > dash)
        {
            bool ok = false;
            start = line.left(dash).toULongLong(&ok, 16);
            const qulonglong end = line.mid(dash + 1, space - dash - 1).toULongLong(&ok, 16);
            inGuest = ok && end <= (qulonglong(1) << 32);
        }
        else if (inGuest && line.startsWith("Rss:"))
            guest[start] = line.simplified().split(' ').value(1).toLongLong() * 1024;
    }
    qint64 total = 0;
    for (const auto& mapping : guest)
        total += mapping.second;
    return total;
}

qint64 FileSize(const QString& path)
{
    return QFileInfo(path).size();
}

constexpr double MiB = 1024.0 * 1024.0;

// A sanitized firmware's memory is mostly its sanitizer's: the figure is printed, not held.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

class BoardRoadTest : public CalibratedHost
{
protected:
    // The data the instrument must hold through a measurement after its
    // calibrations: the factory store's frames, cubes and table as loaded
    // from its files; the white and black calibration cubes (30 double images
    // each); the one image cube: the bias, lit and unlit raw frames (61), the
    // pipeline's double image of each lit and unlit measured position (2 x 31)
    // and the three normal-map images. A double image holds a double for
    // each pixel of the camera's frame, four times a raw frame's pixel bytes.
    static qint64 RequiredResident()
    {
        const QString factory = TempRoot::Path() + "/factory/";
        qint64 store = 0;
        for (const char* file : {"biasframe.bin", "darkcurrentframe.bin", "measplaneffcube.bin",
                                 "calplaquecube.bin", "calblackcube.bin", "lutrgb.bin"})
            store += FileSize(factory + file);
        // The factory black raw cube: its count, then 61 frames of a header
        // and the acquisition record (64 bytes) and 16-bit pixels.
        const qint64 rawFrame = (FileSize(factory + "calblackcube.bin") - 4) / 61;
        const qint64 rawPixels = rawFrame - 64;
        const qint64 doubleImage = 4 * rawPixels;
        const qint64 calibrationCubes = 2 * 30 * doubleImage;
        const qint64 imageCube = 61 * rawPixels + (2 * 31 + 3) * doubleImage;
        return store + calibrationCubes + imageCube;
    }
    // The board's figures under emulation, the process's own otherwise.
    Resident Now()
    {
        const qint64 pid = m_Fw.ProcessId();
        if (!FirmwareProcess::Emulated())
            return ResidentOf(pid);
        Resident r;
        r.now = GuestResidentOf(pid);
        m_GuestPeak = std::max(m_GuestPeak.load(), r.now);
        r.peak = m_GuestPeak;
        return r;
    }
    // Under emulation the peak is the largest of samples taken all along.
    void StartSampling()
    {
        if (!FirmwareProcess::Emulated())
            return;
        const qint64 pid = m_Fw.ProcessId();
        m_Sampler = std::thread(
            [this, pid]
            {
                while (!m_StopSampling)
                {
                    const qint64 now = GuestResidentOf(pid);
                    qint64 peak = m_GuestPeak;
                    while (now > peak && !m_GuestPeak.compare_exchange_weak(peak, now))
                    {
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            });
    }
    void TearDown() override
    {
        m_StopSampling = true;
        if (m_Sampler.joinable())
            m_Sampler.join();
        CalibratedHost::TearDown();
    }

    std::atomic<qint64> m_GuestPeak{0};
    std::atomic<bool> m_StopSampling{false};
    std::thread m_Sampler;
};

TEST_F(BoardRoadTest, BootsCalibratesAndMeasuresTheTruthWithinItsMemory)
{
    BootProvisioned(true);
    ASSERT_FALSE(HasFatalFailure());
    StartSampling();
    const Resident booted = Now();
    EXPECT_EQ(Command("VERSION GET").section(' ', 1, 1), QString("0x00"));
    // Every line the boot prints is one of the debug log's. (Under the emulator
    // the shell bridge's start fails, and says so there: the emulator refuses
    // the clone() that Qt's process start makes.)
    const QRegularExpression logLine(
        QStringLiteral("^[A-Z][a-z]{2}-\\d{2}-\\d{4} \\d{2}:\\d{2}:\\d{2}\\.\\d{3} : "));
    const QString printed = m_Fw.StandardOutput() + m_Fw.StandardError();
    for (const QString& line : printed.split('\n', Qt::SkipEmptyParts))
        EXPECT_TRUE(logLine.match(line).hasMatch()) << line.toStdString();

    Calibrate();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(Command("CALSTATUS GET").section(' ', 1, 2), QString("0x00 1440"));

    const QStringList patches = {"TCS09", "flat50", "peak530"};
    std::vector<Resident> after;
    for (int run = 0; run < 10; ++run)
    {
        const QString patch = patches[run % patches.size()];
        Scene("MEAS", patch.toUtf8().constData());
        const Curve truth = Truth();
        ASSERT_TRUE(Measure()) << patch.toStdString();
        if (run < patches.size())
            ExpectNearTruth(Refls(), truth, 0.5, 0.2, patch.toStdString());
        after.push_back(Now());
    }
    // Once the cube and the pipeline's buffers are in place a measurement
    // leaves (almost) nothing behind: under 1 MiB each on average after the
    // first; the simulated board's own traces grow a little all along.
    if (!SANITIZED)
    {
        EXPECT_LT((after.back().now - after.front().now) / qint64(after.size() - 1), qint64(1024 * 1024))
            << "after the first " << after.front().now << ", after the last " << after.back().now;
    }
    const Resident end = Now();
    const qint64 required = RequiredResident();
    const double ratio = double(end.peak) / double(required);
    std::printf("memory%s: peak %.1f MiB, required resident data %.1f MiB, ratio %.3f; "
                "after boot %.1f MiB, after the calibrations and ten measurements %.1f MiB\n",
                FirmwareProcess::Emulated() ? " (emulated board)" : "", end.peak / MiB, required / MiB, ratio,
                booted.now / MiB, end.now / MiB);
    RecordProperty("peak_bytes", QByteArray::number(end.peak).constData());
    RecordProperty("required_bytes", QByteArray::number(required).constData());
    // The goal is 1.25 (the figure printed above reaches about 1.24 natively,
    // 1.16 on the board); the check is a guard against a regression such as a
    // second copy of a cube, with room for the peak's run-to-run spread. The
    // data itself and the process's own baseline (the libraries' pages and
    // heap, about 80 MiB) stand between the figure and 1.
    if (!SANITIZED)
    {
        EXPECT_LE(ratio, 1.30);
    }
}
} // namespace
