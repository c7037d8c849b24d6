#include "CmdHandler_Debug.h"

#include "CommandTable.h"
#include "base/Debug.h"
#include "base/FileManager.h"
#include "base/OperatorTask.h"
#include "camera/ApertureManager.h"
#include "camera/CameraManager.h"
#include "instrument/MotorManager.h"
#include "drivers/SPI.h"

#include <cerrno>
#include <cstdint>

namespace
{
// The spidev devices the board has: the converter and the wheel's
// controller on bus 0, the three lamp converters on bus 3.
bool IsBoardSpiDevice(int32_t bus, int32_t chip)
{
    return (bus == 0 && (chip == 0 || chip == 1)) || (bus == 3 && chip >= 0 && chip <= 2);
}

// One two-byte write, high byte first, at the device's own speed and word size.
void RunSpi(SCP& packet)
{
    const int32_t bus = packet.NextArgInt();
    const int32_t chip = packet.NextArgInt();
    const int32_t word = packet.NextArgInt();
    if (!IsBoardSpiDevice(bus, chip) || word < 0 || word > 0xFFFF)
        throw STATUS_BAD_CMD_ARG;

    SPI spi; // closes the device when it goes
    if (spi.Init(static_cast<uint32_t>(bus), static_cast<uint32_t>(chip)) < 1)
    {
        Error("Unable to initialize the SPI port", STATUS_SPI_OPEN_FILE_ERROR, nullptr);
        throw STATUS_SPI_OPEN_FILE_ERROR;
    }
    uint8_t bytes[2] = {static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word & 0xFF)};
    DebugLog(QStringLiteral("Debug cmdData[0]: %1, cmdData[1]: %2").arg(bytes[0]).arg(bytes[1]), nullptr,
             false, DEBUG_INT);
    struct spi_ioc_transfer transfer = {};
    transfer.tx_buf = reinterpret_cast<uintptr_t>(bytes);
    transfer.len = sizeof(bytes);
    if (spi.Write(&transfer, 1) < 0)
    {
        const int error = errno;
        Error(QStringLiteral("Could not set intensity: %1").arg(error), STATUS_SPI_IOCTL_ERROR, nullptr);
        throw STATUS_SPI_IOCTL_ERROR;
    }
}

// Never under an operation that counts on where the wheel stands.
void RunMotorHome(SCP&)
{
    OperatorTask::ThrowIfWheelInUse();
    MotorManager::Instance()->Home();
}

// The pulse length of the camera itself; the stored trigger time stays.
void RunCamTrigger(SCP& packet)
{
    const int32_t us = packet.NextArgInt();
    if (us < 0)
        throw STATUS_BAD_CMD_ARG;
    CameraManager::Instance()->SetCameraTriggerTime_us(static_cast<uint32_t>(us));
}

void RunMotorHomeSensor(SCP&)
{
    OperatorTask::ThrowIfWheelInUse();
    MotorManager::Instance()->FindHomeSensorCenter();
}

// The command's own aperture, made on first use and kept for the process.
Aperture& DebugAperture()
{
    static Aperture aperture = []
    {
        ApertureManager::RefreshGeometry();
        return Aperture();
    }();
    return aperture;
}

const char* const APERTURE_FILE = "APERTURE.bin";

// Owner read and write, everyone else read: never world-writable. The mask
// is taken in the preview window of now.
void RunApertureSave(SCP&)
{
    ApertureManager::RefreshGeometry();
    DebugAperture().Update();
    FileManager::Instance()->SaveFile(fvDEV, QLatin1String(APERTURE_FILE), DebugAperture().GetROI_BayerMask(),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ReadGroup | QFileDevice::ReadOther);
}

void RunApertureLoad(SCP&)
{
    const QByteArray mask = FileManager::Instance()->GetFile(fvDEV, QLatin1String(APERTURE_FILE));
    ApertureManager::RefreshGeometry();
    DebugAperture().SetROI_BayerMask(mask);
}

struct DebugWord
{
    const char* word;
    int32_t values; // arguments after the sub-word
    void (*run)(SCP& packet);
};

// A word not in the table is answered as unknown.
const DebugWord DEBUG_WORDS[] = {
    {"MOTOR_HOME", 0, RunMotorHome},
    {"SPI", 3, RunSpi},
    {"CAM_TRIGGER", 1, RunCamTrigger},
    {"MOTOR_HOME_SENSOR", 0, RunMotorHomeSensor},
    {"APERTURE_SAVE", 0, RunApertureSave},
    {"APERTURE_LOAD", 0, RunApertureLoad},
};
} // namespace

void RegisterDebugCommands()
{
    CommandTable::Add(26, {"DEBUG", "RUN", CmdHandler_DebugRun, eAccessDeveloper, false});
}

SCP CmdHandler_DebugRun(SCP packet)
{
    const QString word = packet.NextArgString(QString()).toUpper();
    for (const DebugWord& row : DEBUG_WORDS)
    {
        if (word != QLatin1String(row.word))
            continue;
        // Surplus values are refused before the hardware is touched.
        if (packet.NumArgsRemaining() > row.values)
            throw STATUS_BAD_CMD_FORMAT;
        row.run(packet);
        packet.Respond(STATUS_OK, true);
        return packet;
    }
    throw STATUS_BAD_CMD_ARG;
}
