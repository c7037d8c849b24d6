#pragma once

// The board's configuration EEPROM, a 256-byte serial EEPROM with 8-byte
// pages: a write message sets the byte address and writes the bytes after it
// (wrapping inside the page), a read continues from the address (wrapping
// at 256). The image is kept in a file, rewritten on every write, so it
// survives restarts; a new image is erased (all 0xFF).

#include "SimI2cDevice.h"

#include <QString>

#include <cstdint>
#include <vector>

class SimEeprom : public SimI2cDevice
{
public:
    static constexpr size_t SIZE = 256;
    static constexpr size_t PAGE = 8;

    explicit SimEeprom(const QString& imagePath);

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
