#pragma once

// One illuminator's two-channel 12-bit converter on SPI bus 3. A frame of one
// 16-bit word, most significant byte first: bit 14 selects the white
// channel, bit 15 the blue one, bits 0-11 are the code. A frame of another
// length, a word selecting both channels or neither, or a word with bit 12 or
// 13 set is traced as a "violation" and changes nothing.

#include "sim/board/SimSpiDevice.h"

#include <cstdint>

class SimWorld;

class SimLampConverter : public SimSpiDevice
{
public:
    // `lamp` 1 to 3, on chip select lamp - 1.
    SimLampConverter(SimWorld& world, int lamp);

    QString Name() const override;
    void Frame(std::vector<SimSpiSegment>& segments) override;

    // Under the world's lock.
    uint16_t WhiteCode() const { return m_WhiteCode; }
    uint16_t BlueCode() const { return m_BlueCode; }
    // The last word accepted (0 before the first).
    uint16_t Word() const { return m_Word; }

private:
    void Violation(const QString& reason, const std::vector<uint8_t>& bytes);

    SimWorld& m_World;
    int m_Lamp;
    uint16_t m_WhiteCode = 0;
    uint16_t m_BlueCode = 0;
    uint16_t m_Word = 0;
};
