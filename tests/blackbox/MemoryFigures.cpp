#include "blackbox/MemoryFigures.h"

#include "blackbox/FirmwareProcess.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>

#include <algorithm>
#include <chrono>
#include <map>

namespace MemoryFigures
{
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

QVector<Frame> FramesOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
    const qint64 size = bytes.size();
    if (size < 4)
        return {};
    const quint32 count = qFromLittleEndian<quint32>(p);
    // The frame header: size, image type, data type, height, width.
    QVector<Frame> frames;
    qint64 at = 4;
    for (quint32 i = 0; i < count; ++i)
    {
        if (at + 20 > size)
            return {};
        const quint32 frameSize = qFromLittleEndian<quint32>(p + at);
        const qint32 dataType = qFromLittleEndian<qint32>(p + at + 8);
        Frame frame;
        frame.height = qFromLittleEndian<quint32>(p + at + 12);
        frame.width = qFromLittleEndian<quint32>(p + at + 16);
        // The element sizes of the frame format's data types.
        static const quint32 sizes[] = {1, 2, 4, 8, 1, 2, 4, 8, 4, 8};
        frame.elementSize = dataType >= 0 && dataType <= 9 ? sizes[dataType] : 1;
        if (frameSize < 20 || at + frameSize > size || frame.PixelBytes() > frameSize)
            return {};
        frames.append(frame);
        at += frameSize;
    }
    return at == size ? frames : QVector<Frame>();
}

namespace
{
constexpr qint64 LUT_BYTES = 4096 * 3 * 2;
constexpr qint64 CALIBRATION_IMAGES = 30; // per calibration cube, and measured positions
constexpr qint64 CUBE_RAW_FRAMES = 61;    // BIAS, and one lit and one unlit per position

qint64 PixelBytesOf(const QVector<Frame>& frames)
{
    qint64 bytes = 0;
    for (const Frame& frame : frames)
        bytes += frame.PixelBytes();
    return bytes;
}
} // namespace

Structures Structures::Of(const QString& factoryDir, QString* error)
{
    Structures s;
    error->clear();
    QVector<Frame> all;
    // The bias and dark-current frames are the factory learn's: a root may have none.
    for (const char* name : {"calblackcube.bin", "measplaneffcube.bin", "calplaquecube.bin", "biasframe.bin",
                             "darkcurrentframe.bin"})
    {
        const QString path = factoryDir + "/" + name;
        const bool optional = QByteArray(name).endsWith("frame.bin");
        if (optional && !QFile::exists(path))
            continue;
        const QVector<Frame> frames = FramesOf(path);
        if (frames.isEmpty())
        {
            *error = QStringLiteral("no frames in ") + path;
            return s;
        }
        s.store += PixelBytesOf(frames);
        if (s.rawFrame == 0)
        {
            const Frame raw = frames.first();
            s.rawFrame = raw.PixelBytes();
            s.rawDouble = qint64(raw.width) * raw.height * 8;
        }
        if (QLatin1String(name) == QLatin1String("measplaneffcube.bin"))
            s.grayDouble = frames.first().PixelBytes();
    }
    s.store += LUT_BYTES;
    return s;
}

Held Structures::Store() const
{
    return Held{store, 0, 0};
}

Held Structures::AtFovssEnd() const
{
    return Held{store, 2 * CALIBRATION_IMAGES * rawDouble,
                CUBE_RAW_FRAMES * rawFrame + 2 * CALIBRATION_IMAGES * rawDouble};
}

Held Structures::InSideSensorCalibration() const
{
    return Held{store, CALIBRATION_IMAGES * (grayDouble + rawDouble),
                CUBE_RAW_FRAMES * rawFrame + 2 * CALIBRATION_IMAGES * rawDouble};
}

Held Structures::AfterCalibrations() const
{
    return Held{store, 2 * CALIBRATION_IMAGES * grayDouble,
                CUBE_RAW_FRAMES * rawFrame + CALIBRATION_IMAGES * (rawDouble + grayDouble)};
}

Held Structures::InMeasurement() const
{
    return Held{store, 2 * CALIBRATION_IMAGES * grayDouble,
                CUBE_RAW_FRAMES * rawFrame + 2 * CALIBRATION_IMAGES * rawDouble};
}

Held Structures::LargestIn(const QString& phase) const
{
    if (phase == WHITE_CALIBRATION)
        return AtFovssEnd();
    if (phase == SIDE_SENSOR_CALIBRATION)
        return InSideSensorCalibration();
    if (phase == MEASUREMENTS)
        return InMeasurement();
    return Store();
}

qint64 BlankBootResident(QString* error)
{
    QTemporaryDir root;
    if (!root.isValid() || !QDir().mkpath(root.path() + "/sim") ||
        !FirmwareProcess::WriteTestSecrets(root.path()))
    {
        *error = QStringLiteral("no blank root");
        return -1;
    }
    FirmwareProcess firmware(root.path());
    if (!firmware.StartAndWaitForBoot())
    {
        *error = QStringLiteral("the blank instrument did not boot: ") + firmware.LogText().right(2000);
        return -1;
    }
    // The resident set still grows for some seconds after the boot's last
    // line: the figure once it has grown by less than half a MiB in two seconds.
    auto now = [&]
    {
        const qint64 pid = firmware.ProcessId();
        return FirmwareProcess::Emulated() ? GuestResidentOf(pid) : ResidentOf(pid).now;
    };
    const int limit = FirmwareProcess::Emulated() ? 600 : 120; // half seconds
    QVector<qint64> seen{now()};
    while (seen.size() < limit && (seen.size() < 5 || seen.last() - seen[seen.size() - 5] >= qint64(MiB / 2)))
    {
        QThread::msleep(500);
        seen.append(now());
    }
    const qint64 last = seen.last();
    firmware.Terminate();
    return last;
}

Watch::Watch(qint64 pid) : m_Pid(pid)
{
    if (!FirmwareProcess::Emulated())
        return;
    m_Sampler = std::thread(
        [this]
        {
            while (!m_Stop)
            {
                const qint64 now = GuestResidentOf(m_Pid);
                qint64 peak = m_GuestPeak;
                while (now > peak && !m_GuestPeak.compare_exchange_weak(peak, now))
                {
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
}

Watch::~Watch()
{
    m_Stop = true;
    if (m_Sampler.joinable())
        m_Sampler.join();
}

Resident Watch::Now()
{
    if (!FirmwareProcess::Emulated())
        return ResidentOf(m_Pid);
    Resident r;
    r.now = GuestResidentOf(m_Pid);
    qint64 peak = m_GuestPeak;
    while (r.now > peak && !m_GuestPeak.compare_exchange_weak(peak, r.now))
    {
    }
    r.peak = m_GuestPeak;
    return r;
}

void Watch::EndPhase(const QString& name)
{
    const qint64 peak = Now().peak;
    if (peak > m_PeakSoFar)
    {
        m_PeakSoFar = peak;
        m_PeakPhase = name;
    }
}
} // namespace MemoryFigures
