/*
 * Models the sensor as a bank of 16-bit registers behind two I2C addresses. Attach puts an adapter
 * on each address, and both pass their messages to Transaction, which refuses the address that
 * does not belong to the current variant. Writes fill the registers, and a write to 0x0B makes
 * CheckConfigured compare them with the variant's set-up table. State works out window, gain and
 * timing from the registers on each call, so a register change shows at once. The pin listener
 * resets the registers and times the oscillator for Answering.
 */
#include "SimImageSensor.h"

#include "sim/board/SimWorld.h"

#include <algorithm>
#include <cerrno>
#include <memory>

namespace
{
constexpr uint16_t ID_A = 0x1801;
constexpr uint16_t ID_B = 0x1402;
constexpr uint16_t ADDRESS_A = 0x5D;
constexpr uint16_t ADDRESS_B = 0x5C;
constexpr double CLOCK_A = 88e6;
constexpr double CLOCK_B = 50e6;

struct Setting
{
    uint8_t reg;
    uint16_t value;
};
// The registers each variant's set-up leaves, besides its window, gains and offsets.
constexpr Setting SETUP_A[] = {{0x20, 0},      {0x4B, 0},      {0x62, 1},      {0x1E, 0x4317}, {0x10, 0x0053},
                               {0x11, 0x2101}, {0x12, 0x0002}, {0x0A, 0x8000}, {0x0B, 0x0000}};
constexpr Setting SETUP_B[] = {{0x20, 0},      {0x4B, 0},      {0x62, 1},      {0x1E, 0x4317},
                               {0x9F, 0x3070}, {0x9E, 0x101E}, {0x11, 0xAF03}, {0x0A, 0x8000},
                               {0x10, 0x0053}, {0x0B, 0x0004}};

// One address of the bus: answers for the sensor when the variant sits there.
class SensorAddress : public SimI2cDevice
{
public:
    SensorAddress(SimImageSensor& sensor, uint16_t address) : m_Sensor(sensor), m_Address(address) {}
    QString Name() const override { return QStringLiteral("camera-sensor"); }
    int Transaction(std::vector<SimI2cMessage>& messages) override
    {
        return m_Sensor.Transaction(m_Address, messages);
    }

private:
    SimImageSensor& m_Sensor;
    uint16_t m_Address;
};

// Codes not listed count as no binning, so the result is at least 1 and State can divide by it.
uint32_t FactorOf(uint16_t code)
{
    switch (code)
    {
    case 0x0011:
        return 2;
    case 0x0022:
        return 3;
    case 0x0033:
        return 4;
    default:
        return 1;
    }
}
} // namespace

SimImageSensor::SimImageSensor(SimWorld& world) : m_World(world)
{
    Reset();
}

void SimImageSensor::Attach()
{
    // Both adapters stay attached and refer to this object without owning it: SetVariant can
    // switch addresses at once, but the sensor has to outlive them.
    m_World.AttachI2cDevice(1, ADDRESS_A, std::make_shared<SensorAddress>(*this, ADDRESS_A), false);
    m_World.AttachI2cDevice(1, ADDRESS_B, std::make_shared<SensorAddress>(*this, ADDRESS_B), false);
    m_World.AddPinListener(
        [this](uint32_t pin, bool level)
        {
            if (pin == RESET_PIN && !level)
                Reset();
            // Each rise restarts the start-up wait; -1 marks the oscillator as stopped.
            if (pin == OSCILLATOR_PIN)
                m_OscillatorRoseUs = level ? m_World.SimTimeUs() : -1;
        });
}

void SimImageSensor::SetVariant(char variant)
{
    m_Variant = variant == 'B' ? 'B' : 'A';
    Reset();
}

uint16_t SimImageSensor::Id() const
{
    if (m_WrongId)
        return m_WrongId;
    return m_Variant == 'B' ? ID_B : ID_A;
}

void SimImageSensor::SetNack(uint8_t reg, uint32_t nth)
{
    m_NackRegister = reg;
    m_NackWrite = nth;
    // Counting starts afresh, so with nth 2 the second write after this call is refused.
    m_WriteCounts.fill(0);
}

void SimImageSensor::Reset()
{
    // The variant, the forced id, the refusal setting and the write counts survive a reset.
    m_Registers.fill(0);
    // The power-on window and modes of the chip.
    m_Registers[0x01] = 0x0036;
    m_Registers[0x02] = 0x0010;
    m_Registers[0x03] = 0x0797;
    m_Registers[0x04] = 0x0A1F;
    m_Registers[0x07] = 0x1F82;
    m_Registers[0x09] = 0x0797;
    for (uint8_t reg : {0x2B, 0x2C, 0x2D, 0x2E})
        m_Registers[reg] = 8;
    m_bConfigured = false;
}

bool SimImageSensor::Answering() const
{
    return m_World.PinLevel(RESET_PIN) && m_World.PinLevel(OSCILLATOR_PIN) && m_OscillatorRoseUs >= 0 &&
           m_World.SimTimeUs() - m_OscillatorRoseUs >= OSCILLATOR_START_US;
}

void SimImageSensor::CheckConfigured(uint8_t reg)
{
    // The last write of either set-up decides.
    if (reg != 0x0B)
        return;
    const bool b = m_Variant == 'B';
    const Setting* table = b ? SETUP_B : SETUP_A;
    const size_t count = b ? sizeof(SETUP_B) / sizeof(Setting) : sizeof(SETUP_A) / sizeof(Setting);
    // Bit 1 of 0x07 is the running bit, so 0x1F8C and 0x1F8E both pass for variant A; for B this
    // register is not compared.
    bool all = b || (m_Registers[0x07] & ~0x0002) == 0x1F8C;
    for (size_t i = 0; i < count; ++i)
        all = all && m_Registers[table[i].reg] == table[i].value;
    // The result holds until the next write of 0x0B or a reset; changing another register later
    // does not clear it.
    m_bConfigured = all;
}

int SimImageSensor::Transaction(uint16_t address, std::vector<SimI2cMessage>& messages)
{
    if (address != (m_Variant == 'B' ? ADDRESS_B : ADDRESS_A) || !Answering())
        return -ENXIO;
    int reg = -1;
    for (SimI2cMessage& message : messages)
    {
        if (message.read)
        {
            // The register choice lasts for one transaction, so a read needs a write message ahead
            // of it in the same call.
            if (reg < 0)
                return -EIO;
            const uint16_t value = reg == 0x00 ? Id() : m_Registers[static_cast<size_t>(reg)];
            for (size_t i = 0; i < message.data.size(); ++i)
                message.data[i] = i == 0   ? static_cast<uint8_t>(value >> 8)
                                  : i == 1 ? static_cast<uint8_t>(value & 0xFF)
                                           : 0xFF;
            continue;
        }
        if (message.data.empty())
            continue;
        reg = message.data[0];
        if (message.data.size() < 3)
            continue; // the register of a read
        // Counted before the refusal, so a repeated attempt gets the next number and goes through.
        const uint32_t nth = ++m_WriteCounts[static_cast<size_t>(reg)];
        if (m_NackWrite != 0 && reg == m_NackRegister && nth == m_NackWrite)
            return -ENXIO;
        if (reg != 0x00)
            m_Registers[static_cast<size_t>(reg)] =
                static_cast<uint16_t>(message.data[1] << 8 | message.data[2]);
        ++m_Writes;
        CheckConfigured(static_cast<uint8_t>(reg));
    }
    return 0;
}

SimSensorState SimImageSensor::State() const
{
    SimSensorState state;
    state.answering = Answering();
    state.configured = m_bConfigured;
    state.running = (m_Registers[0x07] & 0x0002) != 0;
    // Values below the 50 row or 10 column origin clamp to 0 instead of wrapping; the power-on
    // 0x0036 is 54 and gives top 4.
    state.top = static_cast<uint32_t>(m_Registers[0x01] >= 50 ? m_Registers[0x01] - 50 : 0);
    state.left = static_cast<uint32_t>(m_Registers[0x02] >= 10 ? m_Registers[0x02] - 10 : 0);
    // The registers hold the size less one: 0x0797 is 1943 and gives 1944 rows.
    state.height = m_Registers[0x03] + 1u;
    state.width = m_Registers[0x04] + 1u;
    // Binning needs both modes alike; otherwise the chip reads every pixel.
    state.factor = m_Registers[0x22] == m_Registers[0x23] ? FactorOf(m_Registers[0x22]) : 1;
    state.gain = {m_Registers[0x2B], m_Registers[0x2D], m_Registers[0x2C], m_Registers[0x2E]};
    state.offset = {m_Registers[0x60], m_Registers[0x63], m_Registers[0x64], m_Registers[0x61]};
    state.arrayWidth = m_Variant == 'B' ? 1472 : 2608;
    state.arrayHeight = m_Variant == 'B' ? 1096 : 1952;
    const double clock = m_Variant == 'B' ? CLOCK_B : CLOCK_A;
    const double rowTime = (state.width + 900.0) / clock;
    const uint32_t rows = (static_cast<uint32_t>(m_Registers[0x08] & 0x000F) << 16) | m_Registers[0x09];
    // With the power-on registers on variant A this is (1943 * 3492 - 426) / 88e6, about 77 ms;
    // zero rows would come out negative, hence the floor.
    state.exposureS = std::max(0.0, (rows * (state.width + 900.0) - 426.0) / clock);
    // Whole-number division: 1944 rows at factor 3 read out as 648, and a remainder is dropped.
    state.readoutS = rowTime * (state.height / state.factor);
    return state;
}
