#pragma once

// The board's configuration EEPROM, a 256-byte serial EEPROM with 8-byte
// pages: a write message sets the byte address and writes the bytes after it
// (wrapping inside the page), a read continues from the address (wrapping
// at 256). The image is kept in a file, rewritten on every write, so it
// survives restarts; a new image is erased (all 0xFF). It sits at 0x50 on
// bus 1 and answers the control socket's "eeprom.get".

#include "sim/board/SimI2cDevice.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class SimWorld;

class SimEeprom : public SimI2cDevice
{
public:
    static constexpr size_t SIZE = 256;
    static constexpr size_t PAGE = 8;
    static constexpr uint32_t BUS = 1;
    static constexpr uint16_t ADDRESS = 0x50;

    explicit SimEeprom(const QString& imagePath);

    // The board's chip table row: the image in SimBoard::EepromImagePath().
    static std::shared_ptr<void> Install(SimWorld& world);

    QString Name() const override { return QStringLiteral("eeprom"); }
    int Transaction(std::vector<SimI2cMessage>& messages) override;

    std::vector<uint8_t> Image() const { return m_Image; }
    void SetImage(const std::vector<uint8_t>& image);

private:
    void Save() const;

    QString m_Path;
    std::vector<uint8_t> m_Image;
    uint8_t m_Address = 0;
};
