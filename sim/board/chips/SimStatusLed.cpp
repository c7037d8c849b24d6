/*
 * Follows the three element pins and keeps the LED's colour and the timing of its lit and dark
 * phases. OnPin does the bookkeeping at each edge, in simulated time; Read copies the result under
 * the same lock, and the "led.get" control installed here turns that copy into an answer.
 */
#include "SimStatusLed.h"

#include "sim/board/SimControlServer.h"
#include "sim/board/SimWorld.h"

#include <QJsonObject>

SimStatusLed::SimStatusLed(SimWorld& world) : m_World(world) {}

std::shared_ptr<void> SimStatusLed::Install(SimWorld& world)
{
    auto led = std::make_shared<SimStatusLed>(world);
    SimStatusLed* raw = led.get();
    world.AddPinListener([raw](uint32_t pin, bool level) { raw->OnPin(pin, level); });
    world.AddControlForm(QStringLiteral("led.get"), {});
    world.AddControl(QStringLiteral("led."),
                     [led](const QJsonObject& request, QJsonObject& answer)
                     {
                         const QString op = SimControlServer::OpOf(request);
                         if (op != QLatin1String("led.get"))
                             return SimControlServer::UnknownOp(op);
                         const Reading now = led->Read();
                         answer[QStringLiteral("colour")] = now.colour;
                         answer[QStringLiteral("lit_colour")] = now.litColour;
                         // Times are kept in whole microseconds and answered in milliseconds with
                         // their fraction: 1500 becomes 1.5.
                         answer[QStringLiteral("lit_ms")] = static_cast<double>(now.litUs) / 1000.0;
                         answer[QStringLiteral("dark_ms")] = static_cast<double>(now.darkUs) / 1000.0;
                         answer[QStringLiteral("phases")] = static_cast<double>(now.phases);
                         answer[QStringLiteral("lit_total_ms")] =
                             static_cast<double>(now.litTotalUs) / 1000.0;
                         answer[QStringLiteral("dark_total_ms")] =
                             static_cast<double>(now.darkTotalUs) / 1000.0;
                         answer[QStringLiteral("lit_phases")] = static_cast<double>(now.litPhases);
                         answer[QStringLiteral("dark_phases")] = static_cast<double>(now.darkPhases);
                         return QString();
                     });
    return led;
}

// The bits add up to the index, so red 1 and green 2 give 3, "YELLOW".
QString SimStatusLed::ColourOf(unsigned rgb)
{
    static const char* const NAMES[8] = {"OFF", "RED", "GREEN", "YELLOW", "BLUE", "MAGENTA", "CYAN", "WHITE"};
    return QLatin1String(NAMES[rgb & 7]);
}

void SimStatusLed::OnPin(uint32_t pin, bool level)
{
    const unsigned bit = pin == PIN_RED ? 1u : pin == PIN_GREEN ? 2u : pin == PIN_BLUE ? 4u : 0u;
    if (bit == 0)
        return;
    std::lock_guard<std::mutex> lock(m_Lock);
    const int64_t now = m_World.SimTimeUs();
    // The mix before this edge decides both whether a colour has held and whether a phase ends.
    const unsigned before = m_Rgb;
    m_Rgb = level ? (m_Rgb | bit) : (m_Rgb & ~bit);
    // The elements change one after another: a colour counts once it has held.
    if (before != 0 && now - m_ChangedUs >= STEADY_US)
        m_LitRgb = before;
    // Set after the test above, which needs the time of the previous edge. If red rises at 0 and
    // green 100 us later, red has held too briefly to count, while the yellow that follows counts
    // once it has lasted 5000 us.
    m_ChangedUs = now;
    // A phase ends when the LED goes from dark to lit or back; a change of
    // colour while lit is the same lit phase.
    if ((before == 0) == (m_Rgb == 0))
        return;
    // The first switch between dark and lit only starts the clock: the time before it has no known
    // start and is not counted as a phase.
    if (m_PhaseStartUs >= 0)
    {
        const int64_t length = now - m_PhaseStartUs;
        if (before == 0)
        {
            m_DarkUs = length;
            m_DarkTotalUs += length;
            ++m_DarkPhases;
        }
        else
        {
            m_LitUs = length;
            m_LitTotalUs += length;
            ++m_LitPhases;
        }
        ++m_Phases;
    }
    m_PhaseStartUs = now;
}

SimStatusLed::Reading SimStatusLed::Read() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // A colour shown now counts once it has held long enough, without waiting for the next edge;
    // until then the last one that held is given.
    const bool steady = m_Rgb != 0 && m_World.SimTimeUs() - m_ChangedUs >= STEADY_US;
    return {ColourOf(m_Rgb), ColourOf(steady ? m_Rgb : m_LitRgb),
            m_LitUs,         m_DarkUs,
            m_Phases,        m_LitTotalUs,
            m_DarkTotalUs,   m_LitPhases,
            m_DarkPhases};
}
