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

// What the process may hold of its own beyond the structures' frames and the
// baseline, at the peak and at the end. The road leaves -4.5 to 4.8 MiB at the
// peak and 4.6 to 8.6 MiB at the end (native and emulated, on a busy machine);
// one more copy of the smallest of the structures' cubes, a calibration cube
// after its gray step or a factory reflectance cube (18.2 MiB), makes at least
// 13.7 and 22.8 MiB.
constexpr double BEYOND_AT_PEAK_MIB = 9.0;
constexpr double BEYOND_AT_END_MIB = 15.0;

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
    const Resident baseline = BlankBootResident(&error);
    ASSERT_GT(baseline.own, 0) << error.toStdString();

    BootProvisioned(true);
    ASSERT_FALSE(HasFatalFailure());
    Watch watch(m_Fw.ProcessId(), TempRoot::Path(), [this] { return m_Fw.LogText(); });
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
        EXPECT_LT((after.back().own - after.front().own) / qint64(after.size() - 1), qint64(1024 * 1024))
            << "after the first " << after.front().own << ", after the last " << after.back().own;
    }

    // What the process holds of its own beyond the structures' frames and
    // the baseline (what a blank instrument holds after its boot), at the
    // peak and at the end: the structures as the firmware logged them at the
    // largest moment of the peak's phase and after the last measurement.
    const Resident end = watch.Now();
    Held atPeak, held;
    ASSERT_TRUE(watch.HeldAtPeak(&atPeak)) << "no frames held logged in " << watch.PeakPhase().toStdString();
    ASSERT_TRUE(watch.HeldLast(&held));
    const qint64 beyondAtPeak = end.ownPeak - atPeak.Total() - baseline.own;
    const qint64 beyondAtEnd = end.own - held.Total() - baseline.own;
    const double endRatio = double(end.now) / double(held.Total() + baseline.now);
    const char* board = FirmwareProcess::Emulated() ? " (emulated board)" : "";
    std::printf("memory%s: peak %.1f MiB, its own %.1f MiB in %s; held at the peak %.1f MiB (%s); baseline "
                "after a blank boot %.1f MiB, its own %.1f MiB; its own beyond them %.1f MiB\n",
                board, end.peak / MiB, end.ownPeak / MiB, watch.PeakPhase().toUtf8().constData(),
                atPeak.Total() / MiB, Parts(atPeak).toUtf8().constData(), baseline.now / MiB,
                baseline.own / MiB, beyondAtPeak / MiB);
    std::printf("memory%s: held after the measurements %.1f MiB (%s); resident after the calibrations and "
                "ten measurements %.1f MiB, its own %.1f MiB; its own beyond them and the baseline %.1f MiB; "
                "ratio %.3f (goal 1.25); after boot %.1f MiB\n",
                board, held.Total() / MiB, Parts(held).toUtf8().constData(), end.now / MiB, end.own / MiB,
                beyondAtEnd / MiB, endRatio, booted.now / MiB);
    RecordProperty("peak_bytes", QByteArray::number(end.peak).constData());
    RecordProperty("own_peak_bytes", QByteArray::number(end.ownPeak).constData());
    RecordProperty("held_at_peak_bytes", QByteArray::number(atPeak.Total()).constData());
    RecordProperty("held_at_end_bytes", QByteArray::number(held.Total()).constData());
    RecordProperty("resident_at_end_bytes", QByteArray::number(end.now).constData());
    RecordProperty("own_at_end_bytes", QByteArray::number(end.own).constData());
    RecordProperty("baseline_bytes", QByteArray::number(baseline.now).constData());
    RecordProperty("own_baseline_bytes", QByteArray::number(baseline.own).constData());
    // A guard against a second copy of a cube or of the store, or pages left
    // behind by a larger frame.
    if (!SANITIZED)
    {
        EXPECT_LE(beyondAtPeak / MiB, BEYOND_AT_PEAK_MIB);
        EXPECT_LE(beyondAtEnd / MiB, BEYOND_AT_END_MIB);
    }
}
} // namespace
