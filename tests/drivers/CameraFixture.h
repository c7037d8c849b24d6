#pragma once

// A running board with the simulated camera, and what a camera test needs:
// the sensor's register writes as the bus saw them, lamps lit as the firmware
// would light them, and the camera model itself.

#include "BoardFixture.h"

#include "drivers/Camera.h"
#include "drivers/GPIO.h"
#include "drivers/OSCalls.h"
#include "sim/board/chips/SimCamera.h"

#include <QJsonArray>

#include <linux/spi/spidev.h>

#include <cstring>
#include <fcntl.h>
#include <memory>

class CameraFixture : public BoardFixture
{
protected:
    struct RegisterWrite
    {
        uint8_t reg;
        uint16_t value;
        int64_t simUs;
    };

    SimCamera& Model() { return SimBoard::Chip<SimCamera>("camera"); }

    // Every 16-bit register write at `address`, in order (after trace event `since`).
    std::vector<RegisterWrite> Writes(int address, uint64_t since = 0)
    {
        std::vector<RegisterWrite> writes;
        for (const SimTraceEvent& event : World().TraceSince(since, QStringLiteral("i2c")))
        {
            if (event.data.contains(QStringLiteral("errno")))
                continue;
            for (const QJsonValue& value : event.data.value(QStringLiteral("messages")).toArray())
            {
                const QJsonObject message = value.toObject();
                const QByteArray bytes =
                    QByteArray::fromHex(message.value(QStringLiteral("write")).toString().toLatin1());
                if (message.value(QStringLiteral("addr")).toInt() == address && bytes.size() == 3)
                    writes.push_back({static_cast<uint8_t>(bytes[0]),
                                      static_cast<uint16_t>(static_cast<uint8_t>(bytes[1]) << 8 |
                                                            static_cast<uint8_t>(bytes[2])),
                                      event.simUs});
            }
        }
        return writes;
    }

    // Lamp 1 to 3 at `white` of full scale, as the illuminator's converter and enable line take it.
    void LightLamp(int lamp, double white)
    {
        static const uint32_t enables[] = {91, 63, 13};
        const uint16_t word = static_cast<uint16_t>(0x4000 | (static_cast<int>(white * 4095 + 0.5) & 0x0FFF));
        const uint8_t bytes[2] = {static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word & 0xFF)};
        const std::string path = "/dev/spidev3." + std::to_string(lamp - 1);
        const int fd = OSCalls::Open(path.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        struct spi_ioc_transfer transfer;
        std::memset(&transfer, 0, sizeof(transfer));
        transfer.tx_buf = reinterpret_cast<uintptr_t>(bytes);
        transfer.len = 2;
        ASSERT_GE(OSCalls::Ioctl(fd, SPI_IOC_MESSAGE(1), &transfer), 0);
        OSCalls::Close(fd);
        auto& line = m_Lines[static_cast<size_t>(lamp - 1)];
        if (!line)
        {
            line = std::make_unique<GPIO>();
            ASSERT_GE(line->Init(enables[lamp - 1], false, false), 0);
        }
        ASSERT_GE(line->SetGPIO(white > 0.0), 0);
    }

    // Puts a slot in the beam: its wavelength (0 open, -1 opaque).
    void SetSlot(int wavelength)
    {
        World().SetWheelSource(
            [wavelength]
            {
                SimWorld::WheelView view;
                view.wavelength = wavelength;
                return view;
            });
    }

private:
    std::unique_ptr<GPIO> m_Lines[3];
};

// The sensor set up and binned by 4: full frames of 652 x 488.
class BinnedCameraFixture : public CameraFixture
{
protected:
    static constexpr uint16_t W = 652;
    static constexpr uint16_t H = 488;

    void SetUp() override
    {
        CameraFixture::SetUp();
        ASSERT_GE(camera.Init(), 0);
        camera.SetBinSkip(4);
    }

    Camera camera;
};
