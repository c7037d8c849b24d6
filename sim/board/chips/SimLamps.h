#pragma once

// The three illuminators: each converter's codes and its enable line (GPIO
// 91, 63, 13) give the lamp's white and blue output, code / 4095 while the
// line is driven high, 0 otherwise. The frame, gloss and lamp-heat models
// read the outputs here; the control socket's "lamps.get" shows them.

#include "SimLampConverter.h"

#include <array>
#include <cstdint>
#include <memory>

class SimWorld;

struct SimLampState
{
    uint16_t word = 0; // the last word the converter accepted
    uint16_t whiteCode = 0;
    uint16_t blueCode = 0;
    bool enabled = false;
    double white = 0.0; // relative output, 0 to 1
    double blue = 0.0;
};

class SimLamps
{
public:
    static constexpr int NUM_LAMPS = 3;
    static constexpr uint32_t BUS = 3;
    static constexpr uint32_t ENABLE_PINS[NUM_LAMPS] = {91, 63, 13};

    explicit SimLamps(SimWorld& world);

    // The board's chip table row: the converters on chip selects 0 to 2, the
    // enable lines' listener and "lamps.".
    static std::shared_ptr<void> Install(SimWorld& world);

    // `lamp` 1 to 3.
    SimLampState State(int lamp) const;

private:
    SimWorld& m_World;
    std::array<std::shared_ptr<SimLampConverter>, NUM_LAMPS> m_Converters;
    // Lit while the firmware drives the line high.
    std::array<bool, NUM_LAMPS> m_Enabled{};
};
