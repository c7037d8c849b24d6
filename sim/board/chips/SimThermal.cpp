/*
 * Models the temperature of each lamp as a first-order lag towards a target set by the ambient,
 * its heater drive and its light. Advance integrates from the last call to now with the inputs
 * sampled then, and TakeInputs samples them anew for the next interval. Pin and PWM listeners,
 * reads and settings therefore go through Advance before an input changes its effect. All state is
 * under the world's recursive mutex, which lets these methods call each other while holding it.
 */
#include "SimThermal.h"

#include "SimLamps.h"
#include "SimSetting.h"
#include "sim/board/SimBoard.h"
#include "sim/board/SimSysfsPwm.h"
#include "sim/board/SimWorld.h"

#include <QJsonArray>

#include <cmath>
#include <mutex>

// The array's definition outside the class, needed before C++17 wherever an element is used by
// reference.
constexpr uint32_t SimThermal::HEATER_CHIPS[SimThermal::NUM_LAMPS];

namespace
{
// In the order of eThermistor's values: Apply casts an index to the enum and State casts back, so
// the two must stay in step.
const char* const THERMISTOR_WORDS[] = {"ok", "open", "short"};

// Takes whole numbers from 1 to NUM_LAMPS, so 2 passes and 2.5 or 0 does not. The output is left
// alone on failure.
bool LampArgument(const QJsonObject& request, int* lamp)
{
    const QJsonValue value = request.value(QStringLiteral("lamp"));
    if (!value.isDouble() || value.toDouble() < 1 || value.toDouble() > SimThermal::NUM_LAMPS ||
        value.toDouble() != std::floor(value.toDouble()))
        return false;
    *lamp = value.toInt();
    return true;
}
} // namespace

SimThermal::SimThermal(SimWorld& world, SimSysfsPwm& pwm) : m_World(world), m_Pwm(pwm)
{
    // The first interval starts at construction, not at simulated time zero.
    m_LastUs = m_World.SimTimeUs();
}

std::shared_ptr<void> SimThermal::Install(SimWorld& world)
{
    auto thermal = std::make_shared<SimThermal>(world, SimBoard::Pwm());
    // A lamp's heat follows its light: the mean of its white and blue outputs.
    SimLamps& lamps = SimBoard::Chip<SimLamps>("lamps");
    thermal->SetLampSource(
        [&lamps](int lamp)
        {
            const SimLampState state = lamps.State(lamp);
            return (state.white + state.blue) / 2;
        });
    // Both are called under the world's lock, after the change: the interval
    // up to it is integrated with the inputs it had.
    SimBoard::Pwm().AddListener([thermal](uint32_t, const SimPwmState&) { thermal->Advance(); });
    // Any pin's edge leads here, as the heater enable pin may be the one; for another pin the
    // extra step changes nothing, since splitting an interval gives the same exact solution.
    world.AddPinListener([thermal](uint32_t, bool) { thermal->Advance(); });
    world.AddControlForm(QStringLiteral("thermal.get"), {});
    world.AddControlForm(QStringLiteral("thermal.set"), {},
                         {QStringLiteral("lamp"), QStringLiteral("temperature"), QStringLiteral("hold"),
                          QStringLiteral("thermistor"), QStringLiteral("heater_stuck_on"),
                          QStringLiteral("cold_start"), QStringLiteral("ambient")});
    AddGetSetControls(world, QStringLiteral("thermal"), thermal);
    return thermal;
}

void SimThermal::SetLampSource(LampSource source)
{
    std::lock_guard<std::recursive_mutex> lock(m_World.Mutex());
    // Closes the interval up to now with the old source's output before the new source is sampled.
    Advance();
    m_LampSource = std::move(source);
    TakeInputs();
}

void SimThermal::TakeInputs()
{
    // The enable is active low: the heaters have power only while the pin is an output and low.
    const bool powered = m_World.PinIsOutput(HEATER_ENABLE_PIN) && !m_World.PinLevel(HEATER_ENABLE_PIN);
    for (int n = 0; n < NUM_LAMPS; ++n)
    {
        Lamp& lamp = m_Lamps[static_cast<size_t>(n)];
        const SimPwmState pwm = m_Pwm.State(HEATER_CHIPS[n]);
        double drive = 0.0;
        // The period is tested before the division; a duty of 250 in a period of 1000 gives a
        // drive of 0.25.
        if (powered && pwm.exported && pwm.enabled && pwm.period > 0)
            drive = static_cast<double>(pwm.duty) / static_cast<double>(pwm.period);
        // A stuck heater runs at full drive whatever the enable pin and the PWM say.
        lamp.drive = lamp.stuckOn ? 1.0 : drive;
        lamp.output = m_LampSource ? m_LampSource(n + 1) : 0.0;
    }
}

void SimThermal::Advance()
{
    std::lock_guard<std::recursive_mutex> lock(m_World.Mutex());
    const int64_t now = m_World.SimTimeUs();
    const double seconds = static_cast<double>(now - m_LastUs) / 1e6;
    // Moved on even when nothing is integrated, so a held lamp does not catch up on the held time
    // once it is released.
    m_LastUs = now;
    if (seconds > 0.0)
    {
        // The exact solution for inputs constant over the interval.
        const double decay = std::exp(-seconds / TAU_S);
        for (Lamp& lamp : m_Lamps)
        {
            if (lamp.held)
                continue;
            const double target = m_Ambient + HEATER_RISE_C * lamp.drive + LAMP_RISE_C * lamp.output;
            // The distance to the target shrinks by the decay factor: after one TAU_S it is 0.368,
            // so a lamp at 20 with a target of 60 reaches 60 - 40 * 0.368, about 45.3. A long step
            // cannot overshoot.
            lamp.temperature = target + (lamp.temperature - target) * decay;
        }
    }
    TakeInputs();
}

// Lamps count from 1 to NUM_LAMPS here and from 0 in m_Lamps. The reading is brought up to the
// present first.
double SimThermal::Temperature(int lamp)
{
    std::lock_guard<std::recursive_mutex> lock(m_World.Mutex());
    Advance();
    return m_Lamps[static_cast<size_t>(lamp - 1)].temperature;
}

double SimThermal::Drive(int lamp)
{
    std::lock_guard<std::recursive_mutex> lock(m_World.Mutex());
    Advance();
    return m_Lamps[static_cast<size_t>(lamp - 1)].drive;
}

// No Advance is needed: the ambient changes only by Apply, not with time.
double SimThermal::Ambient()
{
    std::lock_guard<std::recursive_mutex> lock(m_World.Mutex());
    return m_Ambient;
}

SimThermal::eThermistor SimThermal::Thermistor(int lamp)
{
    std::lock_guard<std::recursive_mutex> lock(m_World.Mutex());
    return m_Lamps[static_cast<size_t>(lamp - 1)].thermistor;
}

// All checks come before the first change, so a refused request leaves the model as it was. In an
// array of settings, the entries before the refused one stay applied.
QString SimThermal::Apply(const QJsonObject& request)
{
    static const char* const KEYS[] = {
        "op", "id", "lamp", "temperature", "hold", "thermistor", "heater_stuck_on", "cold_start", "ambient"};
    for (auto it = request.begin(); it != request.end(); ++it)
    {
        bool known = false;
        for (const char* key : KEYS)
            known = known || it.key() == QLatin1String(key);
        if (!known)
            return QStringLiteral("unknown key %1").arg(it.key());
    }
    // These four settings belong to one lamp and need "lamp"; "ambient" and "cold_start" act on
    // all lamps and do without it.
    const bool forLamp =
        request.contains(QStringLiteral("temperature")) || request.contains(QStringLiteral("hold")) ||
        request.contains(QStringLiteral("thermistor")) || request.contains(QStringLiteral("heater_stuck_on"));
    int lamp = 0;
    if ((forLamp || request.contains(QStringLiteral("lamp"))) && !LampArgument(request, &lamp))
        return QStringLiteral("lamp must be 1, 2 or 3");
    for (const char* key : {"temperature", "ambient"})
        if (request.contains(QLatin1String(key)) && !request.value(QLatin1String(key)).isDouble())
            return QStringLiteral("%1 must be a number").arg(QLatin1String(key));
    for (const char* key : {"hold", "heater_stuck_on", "cold_start"})
        if (request.contains(QLatin1String(key)) && !request.value(QLatin1String(key)).isBool())
            return QStringLiteral("%1 must be true or false").arg(QLatin1String(key));
    int thermistor = -1;
    if (request.contains(QStringLiteral("thermistor")))
    {
        const QString word = request.value(QStringLiteral("thermistor")).toString();
        for (int k = 0; k < 3; ++k)
            if (word == QLatin1String(THERMISTOR_WORDS[k]))
                thermistor = k;
        if (thermistor < 0)
            return QStringLiteral("thermistor must be \"ok\", \"open\" or \"short\"");
    }

    std::lock_guard<std::recursive_mutex> lock(m_World.Mutex());
    // The time up to now is integrated with the old ambient and drives before any of them changes.
    Advance();
    if (request.contains(QStringLiteral("ambient")))
        m_Ambient = request.value(QStringLiteral("ambient")).toDouble();
    // After the ambient and before the lamp's own settings: ambient 15, cold_start and lamp 2 at
    // 40 together give 15, 40, 15. Thermistor and stuck-heater settings survive a cold start.
    if (request.value(QStringLiteral("cold_start")).toBool())
        for (Lamp& each : m_Lamps)
        {
            each.temperature = m_Ambient;
            each.held = false;
        }
    if (lamp > 0)
    {
        Lamp& target = m_Lamps[static_cast<size_t>(lamp - 1)];
        if (request.contains(QStringLiteral("temperature")))
            target.temperature = request.value(QStringLiteral("temperature")).toDouble();
        if (request.contains(QStringLiteral("hold")))
            target.held = request.value(QStringLiteral("hold")).toBool();
        if (thermistor >= 0)
            target.thermistor = static_cast<eThermistor>(thermistor);
        if (request.contains(QStringLiteral("heater_stuck_on")))
            target.stuckOn = request.value(QStringLiteral("heater_stuck_on")).toBool();
    }
    // Lets a changed heater_stuck_on act on the drive from this moment, not from the next Advance.
    TakeInputs();
    return QString();
}

QJsonObject SimThermal::State()
{
    std::lock_guard<std::recursive_mutex> lock(m_World.Mutex());
    // Brings temperatures, drives and outputs to the same moment before they are reported.
    Advance();
    QJsonObject state;
    state[QStringLiteral("ambient")] = m_Ambient;
    state[QStringLiteral("heaters_powered")] =
        m_World.PinIsOutput(HEATER_ENABLE_PIN) && !m_World.PinLevel(HEATER_ENABLE_PIN);
    QJsonArray lamps;
    for (int n = 0; n < NUM_LAMPS; ++n)
    {
        const Lamp& lamp = m_Lamps[static_cast<size_t>(n)];
        QJsonObject entry;
        entry[QStringLiteral("lamp")] = n + 1;
        entry[QStringLiteral("temperature")] = lamp.temperature;
        entry[QStringLiteral("drive")] = lamp.drive;
        entry[QStringLiteral("output")] = lamp.output;
        entry[QStringLiteral("hold")] = lamp.held;
        entry[QStringLiteral("thermistor")] =
            QLatin1String(THERMISTOR_WORDS[static_cast<int>(lamp.thermistor)]);
        entry[QStringLiteral("heater_stuck_on")] = lamp.stuckOn;
        lamps.append(entry);
    }
    state[QStringLiteral("lamps")] = lamps;
    return state;
}
