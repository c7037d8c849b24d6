#pragma once

// The status LED as the user sees it: red, green and blue elements on pins
// 87, 90 and 2 (lit when high). It follows their edges in simulated time and
// answers "led.get" with the colour shown now, the colour of the last lit
// phase, the lengths of the last complete lit and dark phases, how many
// phases have ended and their sums, so a test reads blinking from the pins
// themselves.

#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>

class SimWorld;

class SimStatusLed
{
public:
    static constexpr uint32_t PIN_RED = 87;
    static constexpr uint32_t PIN_GREEN = 90;
    static constexpr uint32_t PIN_BLUE = 2;
    // How long a mix of the elements must hold to be a colour shown.
    static constexpr int64_t STEADY_US = 5000;

    struct Reading
    {
        QString colour;    // "OFF", "RED", ... "WHITE"
        QString litColour; // the last colour that held while lit
        int64_t litUs = 0; // the last complete lit phase, 0 before one ended
        int64_t darkUs = 0;
        int64_t phases = 0; // complete phases, lit and dark, since the board started
        // The sums and counts of the complete lit and dark phases since then.
        int64_t litTotalUs = 0;
        int64_t darkTotalUs = 0;
        int64_t litPhases = 0;
        int64_t darkPhases = 0;
    };

    explicit SimStatusLed(SimWorld& world);
    static std::shared_ptr<void> Install(SimWorld& world);

    Reading Read() const;

private:
    void OnPin(uint32_t pin, bool level);
    static QString ColourOf(unsigned rgb);

    SimWorld& m_World;
    mutable std::mutex m_Lock;
    unsigned m_Rgb = 0; // bit 0 red, 1 green, 2 blue
    unsigned m_LitRgb = 0;
    int64_t m_ChangedUs = 0;
    int64_t m_PhaseStartUs = -1;
    int64_t m_LitUs = 0;
    int64_t m_DarkUs = 0;
    int64_t m_Phases = 0;
    int64_t m_LitTotalUs = 0;
    int64_t m_DarkTotalUs = 0;
    int64_t m_LitPhases = 0;
    int64_t m_DarkPhases = 0;
};
