/*
 * Combines three converters and their enable lines into the light output of each lamp. SPI frames
 * change the codes inside the converters, while a pin listener keeps the enable flags. State reads
 * both under the world's lock and scales them, and the "lamps.get" control reports that same
 * result for each lamp.
 */
#include "SimLamps.h"

#include "sim/board/SimControlServer.h"
#include "sim/board/SimWorld.h"

#include <QJsonArray>

// Before C++17 a static constexpr array needs this definition outside the class once it is indexed
// at run time, as the listener does.
constexpr uint32_t SimLamps::ENABLE_PINS[SimLamps::NUM_LAMPS];

namespace
{
constexpr double FULL_SCALE = 4095.0;
} // namespace

SimLamps::SimLamps(SimWorld& world) : m_World(world)
{
    for (int lamp = 1; lamp <= NUM_LAMPS; ++lamp)
        m_Converters[static_cast<size_t>(lamp - 1)] = std::make_shared<SimLampConverter>(world, lamp);
}

std::shared_ptr<void> SimLamps::Install(SimWorld& world)
{
    // The listener and the control handler below each hold a share of this object, so it lives as
    // long as either of them.
    auto lamps = std::make_shared<SimLamps>(world);
    for (uint32_t cs = 0; cs < NUM_LAMPS; ++cs)
        world.AttachSpiDevice(BUS, cs, lamps->m_Converters[cs]);
    // Called under the world's lock, for every edge of every pin.
    world.AddPinListener(
        [&world, lamps](uint32_t pin, bool level)
        {
            // A line that is high but not an output leaves its lamp dark; the direction is looked
            // at only when an edge arrives.
            for (int n = 0; n < NUM_LAMPS; ++n)
                if (pin == ENABLE_PINS[n])
                    lamps->m_Enabled[static_cast<size_t>(n)] = level && world.PinIsOutput(pin);
        });
    world.AddControlForm(QStringLiteral("lamps.get"), {});
    world.AddControl(QStringLiteral("lamps."),
                     [lamps](const QJsonObject& request, QJsonObject& answer)
                     {
                         const QString op = SimControlServer::OpOf(request);
                         if (op != QLatin1String("lamps.get"))
                             return SimControlServer::UnknownOp(op);
                         QJsonArray all;
                         for (int lamp = 1; lamp <= NUM_LAMPS; ++lamp)
                         {
                             const SimLampState state = lamps->State(lamp);
                             QJsonObject entry;
                             entry[QStringLiteral("lamp")] = lamp;
                             entry[QStringLiteral("word")] = state.word;
                             entry[QStringLiteral("white_code")] = state.whiteCode;
                             entry[QStringLiteral("blue_code")] = state.blueCode;
                             entry[QStringLiteral("enable")] = state.enabled;
                             entry[QStringLiteral("white")] = state.white;
                             entry[QStringLiteral("blue")] = state.blue;
                             all.append(entry);
                         }
                         answer[QStringLiteral("lamps")] = all;
                         return QString();
                     });
    return lamps;
}

SimLampState SimLamps::State(int lamp) const
{
    SimLampState state;
    // A number outside 1 to 3 gets the default state, dark and with zero codes.
    if (lamp < 1 || lamp > NUM_LAMPS)
        return state;
    // The mutex is recursive, so a caller already holding it can call this too.
    std::lock_guard<std::recursive_mutex> lock(m_World.Mutex());
    const SimLampConverter& converter = *m_Converters[static_cast<size_t>(lamp - 1)];
    state.word = converter.Word();
    state.whiteCode = converter.WhiteCode();
    state.blueCode = converter.BlueCode();
    state.enabled = m_Enabled[static_cast<size_t>(lamp - 1)];
    // Only the outputs drop to 0 when disabled; the codes are still reported. Code 2048 gives
    // about 0.5 when enabled.
    const double on = state.enabled ? 1.0 : 0.0;
    state.white = state.whiteCode / FULL_SCALE * on;
    state.blue = state.blueCode / FULL_SCALE * on;
    return state;
}
