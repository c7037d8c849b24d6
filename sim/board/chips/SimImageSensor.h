#pragma once

// The image sensor on I2C bus 1: variant A (MT9P006, id 0x1801 at 0x5D) or B
// (MT9M032, id 0x1402 at 0x5C). A write is [reg, hi, lo], a read [reg] then
// two bytes. It answers only while the reset line (104) and the oscillator
// enable (140) are high and 100 ms after the oscillator rose; a falling reset
// puts the registers back. It counts as configured once the variant's whole
// set-up has been written; only then, and while running (0x07 bit 1), does
// it make frames.

#include "sim/board/SimI2cDevice.h"

#include <array>
#include <cstdint>

class SimWorld;

struct SimSensorState
{
    bool answering = false;
    bool configured = false;
    bool running = false;
    // The window in sensor pixels and the bin/skip factor (1 without binning).
    uint32_t left = 0, top = 0, width = 0, height = 0;
    uint32_t factor = 1;
    // The whole pixel array; its centre is the optical axis.
    uint32_t arrayWidth = 0, arrayHeight = 0;
    // Green1, red, blue, green2: gain as written (/ 8 = the factor), offset.
    std::array<uint16_t, 4> gain{};
    std::array<uint16_t, 4> offset{};
    double exposureS = 0.0;
    double readoutS = 0.0;
};

class SimImageSensor
{
public:
    enum eChannel
    {
        eGreen1 = 0,
        eRed = 1,
        eBlue = 2,
        eGreen2 = 3,
    };
    static constexpr uint32_t RESET_PIN = 104;
    static constexpr uint32_t OSCILLATOR_PIN = 140;
    static constexpr int64_t OSCILLATOR_START_US = 100000;

    explicit SimImageSensor(SimWorld& world);

    // Attaches both addresses (only the variant's answers) and follows the lines.
    void Attach();

    // Under the world's lock.
    char Variant() const { return m_Variant; }
    void SetVariant(char variant);
    uint16_t Id() const;
    // 0 = the chip's own id.
    void SetWrongId(uint16_t id) { m_WrongId = id; }
    // The n-th write (from 1) of register `reg` is not acknowledged; n 0 clears.
    void SetNack(uint8_t reg, uint32_t nth);
    uint16_t Register(uint8_t reg) const { return m_Registers[reg]; }
    SimSensorState State() const;
    uint64_t Writes() const { return m_Writes; }

    int Transaction(uint16_t address, std::vector<SimI2cMessage>& messages);

private:
    void Reset();
    bool Answering() const;
    void CheckConfigured(uint8_t reg);

    SimWorld& m_World;
    char m_Variant = 'A';
    std::array<uint16_t, 256> m_Registers{};
    std::array<uint32_t, 256> m_WriteCounts{};
    bool m_bConfigured = false;
    uint16_t m_WrongId = 0;
    uint8_t m_NackRegister = 0;
    uint32_t m_NackWrite = 0;
    int64_t m_OscillatorRoseUs = -1;
    uint64_t m_Writes = 0;
};
