/*
 * Models a wheel whose angle, in steps, decides both which filter slot is in the light path and
 * what an origin sensor reports. The angle changes by single steps or by the angle setting, and is
 * wrapped into 0 to STEPS - 1 each time. Fault settings can swallow steps, stall whole moves or
 * fix the sensor's state, so the angle may differ from what was commanded. The pin and wheel
 * sources advance the motion controller before they use the angle, and the control handler holds
 * the world's lock while it changes and reports the state.
 */
#include "SimFilterWheel.h"

#include "SimMotionController.h"
#include "sim/board/SimControlServer.h"
#include "sim/board/SimWorld.h"

#include <cmath>

namespace
{
// Read in both directions: Apply() turns a name into the enum value and State() turns the value
// back into its name. The refusal text in Apply() lists the names separately and must be kept in
// step.
const struct
{
    const char* name;
    SimFilterWheel::Origin origin;
} ORIGIN_NAMES[] = {
    {"normal", SimFilterWheel::Origin::Normal},
    {"stuck_active", SimFilterWheel::Origin::StuckActive},
    {"never_active", SimFilterWheel::Origin::NeverActive},
};

// The remainder in C++ keeps the sign of the dividend, so a negative one is lifted by a full turn:
// -1 becomes STEPS - 1.
int Wrap(int64_t angle)
{
    const int64_t wrapped = angle % SimFilterWheel::STEPS;
    return static_cast<int>(wrapped < 0 ? wrapped + SimFilterWheel::STEPS : wrapped);
}

// The filter of a slot in nm; 0 for the open slot, -1 for the opaque one.
int SlotWavelength(int slot)
{
    if (slot == 0)
        return 0;
    if (slot == 1)
        return -1;
    // Two interleaved series: slots 2 to 17 run from 400 to 700 nm in steps of 20, and slot 18
    // starts again at 410, so slot 19 is 430.
    return slot <= 17 ? 400 + 20 * (slot - 2) : 410 + 20 * (slot - 18);
}

// A slot passes all light within 20 steps of its centre, none from 40 on.
double Opening(int fromCentre)
{
    const int d = std::abs(fromCentre);
    if (d <= 20)
        return 1.0;
    // Falls in a straight line between the two limits: 30 steps off centre on either side gives
    // (40 - 30) / 20 = 0.5.
    return d >= 40 ? 0.0 : (40 - d) / 20.0;
}

// Accepts only whole JSON numbers from min to max, both included, so 2.5 or a string is refused.
// The range is checked before the cast because converting a double that does not fit is undefined.
// On refusal, out keeps its old value.
bool ReadInteger(const QJsonValue& value, int64_t min, int64_t max, int64_t* out)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    if (number != std::floor(number) || number < static_cast<double>(min) ||
        number > static_cast<double>(max))
        return false;
    *out = static_cast<int64_t>(number);
    return true;
}
} // namespace

SimFilterWheel::SimFilterWheel(SimWorld& world)
    : m_World(world), m_Controller(std::make_shared<SimMotionController>(world, *this))
{
}

std::shared_ptr<void> SimFilterWheel::Install(SimWorld& world)
{
    auto wheel = std::make_shared<SimFilterWheel>(world);
    world.AttachSpiDevice(SimMotionController::BUS, SimMotionController::CHIP_SELECT, wheel->m_Controller);
    // Active low, and dark unless its enable is driven high.
    world.SetPinSource(SENSOR_PIN,
                       [&world, wheel]
                       {
                           wheel->Controller().Advance();
                           return !(world.PinLevel(ENABLE_PIN) && wheel->OriginActive());
                       });
    world.SetWheelSource(
        [wheel]
        {
            wheel->Controller().Advance();
            SimWorld::WheelView view;
            view.angle = wheel->Angle();
            const int nearest = static_cast<int>(std::lround(view.angle / static_cast<double>(SLOT_STEPS)));
            // Just below a full turn the rounding can reach NUM_SLOTS, which the modulo turns into
            // slot 0. The opening is worked out from the unreduced number, so the distance to the
            // centre stays small there instead of becoming almost a whole turn.
            view.slot = nearest % NUM_SLOTS;
            view.wavelength = SlotWavelength(view.slot);
            view.opening = Opening(view.angle - nearest * SLOT_STEPS);
            return view;
        });
    world.AddSetting(QStringLiteral("wheel"),
                     [wheel](const QJsonValue& value)
                     {
                         if (!value.isObject())
                             return QStringLiteral("must be an object");
                         return wheel->Apply(value.toObject());
                     });
    world.AddControlForm(QStringLiteral("wheel.get"), {});
    world.AddControlForm(QStringLiteral("wheel.set"), {},
                         {QStringLiteral("home_offset"), QStringLiteral("angle"), QStringLiteral("overshoot"),
                          QStringLiteral("lost_pulses"), QStringLiteral("stall_after"),
                          QStringLiteral("stall_moves"), QStringLiteral("origin")});
    world.AddControl(QStringLiteral("wheel."),
                     [&world, wheel](const QJsonObject& request, QJsonObject& answer)
                     {
                         const QString op = SimControlServer::OpOf(request);
                         // Held over both Apply() and State(), so the answer to a "wheel.set"
                         // shows the wheel as that request left it.
                         std::lock_guard<std::recursive_mutex> lock(world.Mutex());
                         if (op == QLatin1String("wheel.set"))
                         {
                             // The request's own keys have to go first, since Apply() refuses a
                             // key it does not know.
                             QJsonObject settings = request;
                             settings.remove(QStringLiteral("op"));
                             settings.remove(QStringLiteral("id"));
                             const QString refused = wheel->Apply(settings);
                             if (!refused.isEmpty())
                                 return refused;
                         }
                         else if (op != QLatin1String("wheel.get"))
                             return SimControlServer::UnknownOp(op);
                         const QJsonObject state = wheel->State();
                         for (auto it = state.begin(); it != state.end(); ++it)
                             answer[it.key()] = it.value();
                         return QString();
                     });
    return wheel;
}

void SimFilterWheel::SetAngle(int angle)
{
    m_Angle = Wrap(angle);
}

int SimFilterWheel::WindowStart() const
{
    // A larger home offset moves the window towards lower angles, one step for each unit. The end
    // is itself part of the window, hence WINDOW_STEPS - 1.
    return Wrap(static_cast<int64_t>(WINDOW_END_AT_NO_OFFSET) - m_HomeOffset - (WINDOW_STEPS - 1));
}

bool SimFilterWheel::InWindow(int angle) const
{
    // Measures the distance upwards from the window's start, so one comparison also serves a
    // window that crosses zero. With the start at STEPS - 2, angle 1 is at distance 3.
    return Wrap(static_cast<int64_t>(angle) - WindowStart()) < WINDOW_STEPS;
}

bool SimFilterWheel::OriginActive() const
{
    switch (m_Origin)
    {
    case Origin::StuckActive:
        return true;
    case Origin::NeverActive:
        return false;
    default:
        return InWindow(m_Angle);
    }
}

// Counts moves towards a stall and then through it; Step() only looks at the resulting flag. With
// stall_after 2 and stall_moves 3, the first two moves run, the next three stand still, and the
// sixth runs again with no further stall pending.
void SimFilterWheel::MoveStarted()
{
    if (m_Stalled)
    {
        // A stall of a given length is over at the first move after it.
        if (m_StalledMovesLeft == 0)
        {
            m_Stalled = false;
            m_StallAfter = -1;
        }
        else if (m_StalledMovesLeft > 0)
            --m_StalledMovesLeft;
        return;
    }
    if (m_StallAfter < 0)
        return;
    if (m_StallAfter == 0)
    {
        m_Stalled = true;
        // The move that starts the stall counts as one of its moves, so 3 leaves two more. A value
        // of -1 is never counted down and the stall lasts until stall_after is set again.
        m_StalledMovesLeft = m_StallMoves < 0 ? -1 : m_StallMoves - 1;
    }
    else
        --m_StallAfter;
}

void SimFilterWheel::Step(int direction)
{
    // A stalled motor takes the pulses and stands still until the knob is cleared.
    if (m_Stalled)
        return;
    // Checked after the stall, so pulses sent to a stalled motor do not use up the number still to
    // be lost.
    if (m_LostPulses > 0)
    {
        --m_LostPulses;
        return;
    }
    m_Angle = Wrap(static_cast<int64_t>(m_Angle) + direction);
}

QString SimFilterWheel::Apply(const QJsonObject& settings)
{
    // Checked whole before anything changes, so a refusal leaves the wheel as it was.
    for (auto it = settings.begin(); it != settings.end(); ++it)
    {
        int64_t number = 0;
        const QString key = it.key();
        if (key == QLatin1String("home_offset") || key == QLatin1String("angle"))
        {
            if (!ReadInteger(it.value(), -1000000, 1000000, &number))
                return QStringLiteral("%1 must be an integer").arg(key);
        }
        else if (key == QLatin1String("overshoot") || key == QLatin1String("lost_pulses"))
        {
            if (!ReadInteger(it.value(), 0, 1000000, &number))
                return QStringLiteral("%1 must be an integer from 0 to 1000000").arg(key);
        }
        else if (key == QLatin1String("stall_after"))
        {
            if (!ReadInteger(it.value(), -1, 1000000, &number))
                return QStringLiteral("stall_after must be an integer from -1 to 1000000");
        }
        else if (key == QLatin1String("stall_moves"))
        {
            // Zero lies inside the range given to ReadInteger(), so it needs its own test.
            if (!ReadInteger(it.value(), -1, 1000000, &number) || number == 0)
                return QStringLiteral("stall_moves must be -1 or an integer from 1 to 1000000");
        }
        else if (key == QLatin1String("origin"))
        {
            bool known = false;
            for (const auto& entry : ORIGIN_NAMES)
                known = known || it.value().toString() == QLatin1String(entry.name);
            // A value that is not a string matches no name and is refused here too.
            if (!known)
                return QStringLiteral("origin must be normal, stuck_active or never_active");
        }
        else
            return QStringLiteral("unknown wheel key %1").arg(key);
    }
    // Comes before the first change, so any steps taken in this call still meet the old stall and
    // lost-pulse settings.
    m_Controller->Advance();
    for (auto it = settings.begin(); it != settings.end(); ++it)
    {
        const QString key = it.key();
        // Gives 0 for the text of "origin", whose branch does not use the number.
        const int64_t number = static_cast<int64_t>(it.value().toDouble());
        if (key == QLatin1String("home_offset"))
            m_HomeOffset = static_cast<int>(number);
        else if (key == QLatin1String("angle"))
            SetAngle(static_cast<int>(number % STEPS));
        else if (key == QLatin1String("overshoot"))
            m_Controller->SetOvershoot(static_cast<uint32_t>(number));
        else if (key == QLatin1String("lost_pulses"))
            m_LostPulses = number;
        else if (key == QLatin1String("stall_after"))
        {
            // Setting this also ends a stall in progress: 0 stalls the very next move, and -1
            // leaves none pending.
            m_StallAfter = number;
            m_Stalled = false;
        }
        else if (key == QLatin1String("stall_moves"))
            m_StallMoves = number;
        else
            for (const auto& entry : ORIGIN_NAMES)
                if (it.value().toString() == QLatin1String(entry.name))
                    m_Origin = entry.origin;
    }
    m_World.Notify();
    return QString();
}

QJsonObject SimFilterWheel::State()
{
    SimMotionController& controller = *m_Controller;
    // Taken before the other values, because the wheel source set in Install() advances the
    // controller and can move the angle that OriginActive() uses below.
    const SimWorld::WheelView view = m_World.Wheel();
    QJsonObject state;
    state[QStringLiteral("angle")] = view.angle;
    // The sensor's own state, true when active. Unlike the pin's level it is not inverted and does
    // not depend on ENABLE_PIN.
    state[QStringLiteral("origin")] = OriginActive();
    state[QStringLiteral("moving")] = controller.Moving();
    state[QStringLiteral("counter")] = controller.Counter();
    state[QStringLiteral("remaining")] = static_cast<qint64>(controller.Remaining());
    state[QStringLiteral("home_offset")] = m_HomeOffset;
    state[QStringLiteral("window")] = WindowStart();
    state[QStringLiteral("slot")] = view.slot;
    state[QStringLiteral("wavelength")] = view.wavelength;
    state[QStringLiteral("overshoot")] = static_cast<qint64>(controller.Overshoot());
    state[QStringLiteral("lost_pulses")] = static_cast<qint64>(m_LostPulses);
    state[QStringLiteral("stall_after")] = static_cast<qint64>(m_StallAfter);
    state[QStringLiteral("stalled")] = m_Stalled;
    state[QStringLiteral("stall_moves")] = static_cast<qint64>(m_StallMoves);
    // Written for a healthy sensor as well, as "normal".
    for (const auto& entry : ORIGIN_NAMES)
        if (entry.origin == m_Origin)
            state[QStringLiteral("origin_fault")] = QLatin1String(entry.name);
    state[QStringLiteral("registers")] = controller.RegistersJson();
    return state;
}
