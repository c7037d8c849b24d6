#pragma once

// The memory of a firmware process seen from outside: the kernel's figures of
// the process (or, under user-mode emulation, of the board's part of it), the
// phase of the run in which its peak came, and what the instrument's
// structures hold, counted from the sizes of their frames.

#include <QString>
#include <QVector>

#include <atomic>
#include <thread>

namespace MemoryFigures
{
constexpr double MiB = 1024.0 * 1024.0;

// Resident set figures of a process, in bytes: the current and the peak.
struct Resident
{
    qint64 now = -1;
    qint64 peak = -1;
};

// The kernel's figures of a process (VmRSS, VmHWM).
Resident ResidentOf(qint64 pid);

// Under user-mode emulation the process is the emulator: the board's process
// is what it maps for its guest, the first 4 GiB of its address space. The
// emulator's own heap grows with every guest thread it has run and is no part
// of the board's memory.
qint64 GuestResidentOf(qint64 pid);

// A frame's size: width x height elements of elementSize bytes.
struct Frame
{
    quint32 width = 0;
    quint32 height = 0;
    quint32 elementSize = 0;
    qint64 PixelBytes() const { return qint64(width) * height * elementSize; }
};

// The frames of a managed frame file, in order; empty when the file cannot
// be read or its frames do not fill it.
QVector<Frame> FramesOf(const QString& path);

// The phases of the road, in order.
constexpr const char* BOOT = "the boot";
constexpr const char* WHITE_CALIBRATION = "the white calibration";
constexpr const char* SIDE_SENSOR_CALIBRATION = "the side-sensor calibration";
constexpr const char* MEASUREMENTS = "the measurements";

// What three structures hold, by the pixel bytes of their frames.
struct Held
{
    qint64 store = 0;
    qint64 calibrationCubes = 0;
    qint64 imageCube = 0;
    qint64 Total() const { return store + calibrationCubes + imageCube; }
};

// The frames the structures hold at the moments of the road, from the frames
// of a root's factory files: the raw frame (the black raw cube's), the gray double
// image (the flat-field cube's) and the factory store.
struct Structures
{
    // Empty `error` when every factory file read.
    static Structures Of(const QString& factoryDir, QString* error);

    // The factory store as loaded: bias and dark-current frames, the black raw
    // cube, the flat-field and plaque cubes, the 4096 x 3 linearity table.
    Held Store() const;
    // The largest moment of a white calibration, the end of its FOVSS step:
    // both calibration cubes hold the master cubes' processed lit images at
    // the raw frame's size (no gray step), and the image cube the master
    // black: 61 raw frames, the 30 unlit and 30 lit raw-size double images.
    Held AtFovssEnd() const;
    // The largest moment of a side-sensor calibration: the white cube gray,
    // the black one still the master's, the image cube as at the FOVSS end
    // (every lit image at the raw size before its gray step).
    Held InSideSensorCalibration() const;
    // After the calibrations, and after each measurement: both calibration
    // cubes gray, the image cube's 61 raw frames, its 30 unlit raw-size
    // images and 30 lit images gray after the pipeline.
    Held AfterCalibrations() const;
    // A measurement at most: as after the calibrations, every lit image at
    // the raw size before its gray step.
    Held InMeasurement() const;
    // The largest moment of one of the phases above.
    Held LargestIn(const QString& phase) const;

    qint64 store = 0;
    qint64 rawFrame = 0;   // a raw frame's pixels, 16 bits each
    qint64 rawDouble = 0;  // the raw frame's pixels as doubles
    qint64 grayDouble = 0; // the gray frame's pixels as doubles
};

// The resident set of a blank instrument after its boot (a fresh root with
// the test secrets only): libraries, heap and the simulated board, no
// factory data. -1 with `error` set when it did not boot.
qint64 BlankBootResident(QString* error);

// Watches a firmware process through the phases of a run and notes the phase
// in which its peak came. Natively the kernel keeps the peak; under
// emulation a sampler keeps the largest guest figure it saw.
class Watch
{
public:
    explicit Watch(qint64 pid);
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    Resident Now();
    // Ends the phase named: the peak's phase when the peak rose in it.
    void EndPhase(const QString& name);
    QString PeakPhase() const { return m_PeakPhase; }

private:
    qint64 m_Pid;
    std::atomic<qint64> m_GuestPeak{0};
    std::atomic<bool> m_Stop{false};
    std::thread m_Sampler;
    qint64 m_PeakSoFar = 0;
    QString m_PeakPhase;
};
} // namespace MemoryFigures
