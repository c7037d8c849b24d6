// The board's road on whichever firmware FirmwareProcess starts (the native
// build, or the board's under its emulator): boot, answers, the white and
// side-sensor calibrations, three patches against the simulated world's
// truth and ten measurements in all, and the process's memory beside what its
// structures hold.

#include "blackbox/CalibratedHost.h"
#include "blackbox/MemoryFigures.h"

#include <QRegularExpression>

#include <cstdio>
#include <vector>

namespace
{
using namespace MemoryFigures;

// A sanitized firmware's memory is mostly its sanitizer's: the figure is printed, not held.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

class BoardRoadTest : public CalibratedHost
{
protected:
    static QString Parts(const Held& held)
    {
        return QStringLiteral("store %1, calibration cubes %2, image cube %3")
            .arg(held.store / MiB, 0, 'f', 1)
            .arg(held.calibrationCubes / MiB, 0, 'f', 1)
            .arg(held.imageCube / MiB, 0, 'f', 1);
    }
};

TEST_F(BoardRoadTest, BootsCalibratesAndMeasuresTheTruthWithinItsMemory)
{
    // The process's own baseline first, on a root of its own: libraries, heap
    // and the simulated board, no factory data.
    QString error;
    const qint64 baseline = BlankBootResident(&error);
    ASSERT_GT(baseline, 0) << error.toStdString();

    BootProvisioned(true);
    ASSERT_FALSE(HasFatalFailure());
    Watch watch(m_Fw.ProcessId());
    const Resident booted = watch.Now();
    watch.EndPhase(BOOT);
    EXPECT_EQ(Command("VERSION GET").section(' ', 1, 1), QString("0x00"));
    // Every line the boot prints is one of the debug log's. (Under the emulator
    // the shell bridge's start fails, and says so there: the emulator refuses
    // the clone() that Qt's process start makes.)
    const QRegularExpression logLine(
        QStringLiteral("^[A-Z][a-z]{2}-\\d{2}-\\d{4} \\d{2}:\\d{2}:\\d{2}\\.\\d{3} : "));
    const QString printed = m_Fw.StandardOutput() + m_Fw.StandardError();
    for (const QString& line : printed.split('\n', Qt::SkipEmptyParts))
        EXPECT_TRUE(logLine.match(line).hasMatch()) << line.toStdString();

    Scene("CAL");
    ASSERT_EQ(RunOnceWarm("CALWHITE RUN FORCE"), QString("CALWHITE 0x05 1000 45000"));
    ASSERT_EQ(Finish("CALWHITE"), QString("CALWHITE 0x00"));
    watch.EndPhase(WHITE_CALIBRATION);
    Scene("MEAS");
    ASSERT_EQ(RunOnceWarm("CALSIDESENSOR RUN FORCE"), QString("CALSIDESENSOR 0x05 1000 45000"));
    ASSERT_EQ(Finish("CALSIDESENSOR"), QString("CALSIDESENSOR 0x00"));
    watch.EndPhase(SIDE_SENSOR_CALIBRATION);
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
        after.push_back(watch.Now());
    }
    watch.EndPhase(MEASUREMENTS);
    // Once the cube and the pipeline's buffers are in place a measurement
    // leaves (almost) nothing behind: under 1 MiB each on average after the
    // first; the simulated board's own traces grow a little all along.
    if (!SANITIZED)
    {
        EXPECT_LT((after.back().now - after.front().now) / qint64(after.size() - 1), qint64(1024 * 1024))
            << "after the first " << after.front().now << ", after the last " << after.back().now;
    }

    // The peak beside what the structures hold at its moment; the resident
    // set at the end beside what they hold after the calibrations. Each with
    // the baseline: what a blank instrument holds after its boot.
    const Resident end = watch.Now();
    // The boot's learn writes the bias and dark-current frames the store holds.
    const Structures structures = Structures::Of(TempRoot::Path() + "/factory", &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    const Held atPeak = structures.LargestIn(watch.PeakPhase());
    const Held held = structures.AfterCalibrations();
    const double peakRatio = double(end.peak) / double(atPeak.Total() + baseline);
    const double endRatio = double(end.now) / double(held.Total() + baseline);
    const char* board = FirmwareProcess::Emulated() ? " (emulated board)" : "";
    std::printf("memory%s: peak %.1f MiB in %s; held at the peak %.1f MiB (%s); baseline after a blank "
                "boot %.1f MiB; ratio %.3f\n",
                board, end.peak / MiB, watch.PeakPhase().toUtf8().constData(), atPeak.Total() / MiB,
                Parts(atPeak).toUtf8().constData(), baseline / MiB, peakRatio);
    std::printf("memory%s: held after the calibrations %.1f MiB (%s); resident after them and ten "
                "measurements %.1f MiB; ratio %.3f (goal 1.25); after boot %.1f MiB\n",
                board, held.Total() / MiB, Parts(held).toUtf8().constData(), end.now / MiB, endRatio,
                booted.now / MiB);
    RecordProperty("peak_bytes", QByteArray::number(end.peak).constData());
    RecordProperty("held_at_peak_bytes", QByteArray::number(atPeak.Total()).constData());
    RecordProperty("held_after_calibrations_bytes", QByteArray::number(held.Total()).constData());
    RecordProperty("resident_after_bytes", QByteArray::number(end.now).constData());
    RecordProperty("baseline_bytes", QByteArray::number(baseline).constData());
    // A guard against a regression such as a second copy of a cube or pages
    // left behind by a larger frame, with room for the run-to-run spread; the
    // goals themselves are the printed figures.
    if (!SANITIZED)
    {
        EXPECT_LE(peakRatio, 1.30);
        EXPECT_LE(endRatio, 1.30);
    }
}
} // namespace
