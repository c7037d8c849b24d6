/*
 * Collects conversions, waits and system figures that need no object of their own. Failed system
 * calls and unknown wavelength values surface as thrown status codes, so callers need a handler
 * rather than a check of the result. Ending the program takes two steps: ExitProgram raises a
 * process-wide flag and then hands the code to the data manager, while ProgramQuitRequested only
 * reads the flag.
 */
#include "InstrumentHelpers.h"

#include "DataManager.h"
#include "StatusCodes.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>

#include <algorithm>
#include <atomic>

#include <sys/statvfs.h>
#include <sys/sysinfo.h>

uint32_t GPIO_BankPortToBit(int bank, int port)
{
    if (bank < 1)
        bank = 1;
    // Bank 3, port 5 gives 2 x 32 + 5 = 69. The port is not range checked: 32 would name the first
    // pin of the next bank.
    return static_cast<uint32_t>((bank - 1) * 32 + port);
}

void Delay(uint32_t msec)
{
    QDeadlineTimer deadline(static_cast<qint64>(msec));
    while (!deadline.hasExpired())
    {
        // Slots run inside this call, so the caller's state may have changed when Delay returns. A
        // slot is not interrupted, so a long one stretches the wait.
        QCoreApplication::processEvents(QEventLoop::AllEvents,
                                        static_cast<int>(std::min<qint64>(deadline.remainingTime(), 10)));
        // processEvents returns at once when nothing is pending; do not spin.
        QThread::msleep(1);
    }
}

void DelayBlocking(uint32_t msec)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < static_cast<qint64>(msec))
        QThread::usleep(500);
}

int32_t Round(double value)
{
    // The cast drops the fraction, hence the half added away from zero first: -2.5 becomes -3.0
    // and gives -3, -2.4 becomes -2.9 and gives -2. The result must fit 32 bits.
    return static_cast<int32_t>(value >= 0 ? value + 0.5 : value - 0.5);
}

bool IsBigEndian()
{
    return false;
}

uint64_t GetFreeDiskSpace(uint64_t* diskSize)
{
    struct statvfs fs = {};
    if (::statvfs("/", &fs) != 0)
        throw STATUS_SYSTEM_ERROR;
    if (diskSize != nullptr)
        *diskSize = static_cast<uint64_t>(fs.f_bsize) * static_cast<uint64_t>(fs.f_blocks);
    return static_cast<uint64_t>(fs.f_bsize) * static_cast<uint64_t>(fs.f_bavail);
}

void GetSystemInfo(struct sysinfo* info)
{
    if (info == nullptr || ::sysinfo(info) != 0)
        throw STATUS_SYSTEM_ERROR;
}

uint64_t GetFreeMemory(uint64_t* totalRam)
{
    struct sysinfo info = {};
    GetSystemInfo(&info);
    // A unit of 0 is taken as one byte, or both figures would come out as 0.
    const uint64_t unit = info.mem_unit == 0 ? 1 : info.mem_unit;
    if (totalRam != nullptr)
        *totalRam = static_cast<uint64_t>(info.totalram) * unit;
    return static_cast<uint64_t>(info.freeram) * unit;
}

namespace
{
// Atomic, as the request and the question may come from different threads. Nothing lowers it
// again.
std::atomic<bool> g_QuitRequested{false};
} // namespace

void ExitProgram(int32_t code)
{
    // Raised before the signal, so that whoever connects to it later sees the request.
    g_QuitRequested.store(true);
    DataManager::Instance()->emitQuit(code);
}

bool ProgramQuitRequested()
{
    return g_QuitRequested.load();
}

void QuitProgram()
{
    ExitProgram(0);
}

uint32_t WavelengthValueFromFilterWheelEnum(eFilterWheel filter)
{
    switch (filter)
    {
    case eFilterWheel690:
    case eFilterWheelOPEN:
    case eFilterWheelHOME:
        return 1;
    case eFilterWheelBIAS:
        return 3;
    case eFilterWheelDARKCURRENT:
        return 2;
    case eFilterWheelBLANK:
        return 0;
    default:
        // Relies on the filters being numbered 0 to 30 without a gap: eFilterWheel410 is 1 and
        // gives 410, eFilterWheel700 is 30 and gives 700.
        return static_cast<uint32_t>(400 + 10 * static_cast<int32_t>(filter));
    }
}

eFilterWheel FilterWheelEnumFromWaveLengthValue(uint32_t waveLength)
{
    switch (waveLength)
    {
    case 0:
        return eFilterWheelBLANK;
    case 1:
        return eFilterWheelOPEN;
    case 2:
    case 3:
        return eFilterWheelBIAS;
    default:
        break;
    }
    // The cast below is only valid on the 10 nm grid: 690 gives position 29, while 425 would be
    // cut to 420's position and is refused.
    if (waveLength < 400 || waveLength > 700 || waveLength % 10 != 0)
        throw STATUS_BAD_INCOMING_DATA;
    return static_cast<eFilterWheel>((waveLength - 400) / 10);
}

QStringList DoubleVectorToStringList(const DoubleVector& dVector)
{
    QStringList out;
    out.reserve(dVector.size());
    for (double v : dVector)
        out.append(QString::number(v, 'g', 6));
    return out;
}
