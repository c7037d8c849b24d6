/*
 * Answers the control requests that inspect and steer the running board: pins, PWM, trace, faults,
 * time, keypad and USB. Add() registers a form for each operation and one handler for each prefix,
 * so "pin.get" and "pin.set" both reach Pin(). A handler checks the operation and its arguments
 * before it changes anything, fills the answer, and returns an empty string for success or the
 * text of the refusal. The handlers keep no state of their own; what they report is read from the
 * world and the parts at that moment.
 */
#include "SimBoardControls.h"

#include "SimBoard.h"
#include "SimControlServer.h"
#include "SimEvdevNode.h"
#include "SimFault.h"
#include "SimSysfsGpio.h"
#include "SimSysfsPwm.h"
#include "SimUsbGadget.h"
#include "SimWorld.h"

#include <QJsonArray>

namespace
{
using Request = const QJsonObject&;
using Answer = QJsonObject&;

// The -1 marks a request without "pin": TakeInteger() leaves the number alone when the key is
// missing, and no pin has that value. Its error text is dropped because Pin() words one message
// for both cases.
bool PinArgument(Request request, uint32_t* pin)
{
    int64_t number = -1;
    QString error;
    if (!SimControlServer::TakeInteger(request, "pin", 0, SimWorld::NUM_PINS - 1, &number, &error) ||
        number < 0)
        return false;
    *pin = static_cast<uint32_t>(number);
    return true;
}

// Starts from the event's own data and adds the common fields after it, so a data key such as
// "kind" would be overwritten. Times become doubles because JSON numbers are; microseconds stay
// exact up to 2^53, about 285 years.
QJsonObject EventToJson(const SimTraceEvent& event)
{
    QJsonObject object = event.data;
    object[QStringLiteral("seq")] = static_cast<double>(event.seq);
    object[QStringLiteral("t_us")] = static_cast<double>(event.timeUs);
    object[QStringLiteral("sim_us")] = static_cast<double>(event.simUs);
    object[QStringLiteral("kind")] = event.kind;
    object[QStringLiteral("device")] = event.device;
    return object;
}

// Setting and getting share the answer: "pin.set" applies the level and then reports the pin as
// the world has it, not an echo of the request.
QString Pin(SimWorld& world, SimSysfsGpio& gpio, Request request, Answer answer)
{
    const QString op = SimControlServer::OpOf(request);
    const bool set = op == QLatin1String("pin.set");
    if (!set && op != QLatin1String("pin.get"))
        return SimControlServer::UnknownOp(op);
    uint32_t pin = 0;
    if (!PinArgument(request, &pin))
        return QStringLiteral("pin must be a number from 0 to %1").arg(SimWorld::NUM_PINS - 1);
    if (set)
    {
        // true, false, 0 and 1 pass; 2, "1" and a missing level are refused, so a set never falls
        // back to a default.
        const QJsonValue level = request.value(QStringLiteral("level"));
        if (!level.isBool() && level != QJsonValue(0) && level != QJsonValue(1))
            return QStringLiteral("level must be 0 or 1");
        // Booleans are converted on their own because toInt() gives 0 for one, which would turn
        // true into a low level.
        world.SetPinInput(pin, level.isBool() ? level.toBool() : level.toInt() != 0);
    }
    answer[QStringLiteral("pin")] = static_cast<int>(pin);
    answer[QStringLiteral("level")] = world.PinLevel(pin) ? 1 : 0;
    answer[QStringLiteral("output")] = world.PinIsOutput(pin);
    answer[QStringLiteral("exported")] = gpio.IsExported(pin);
    answer[QStringLiteral("edge")] = gpio.Edge(pin);
    return QString();
}

QString Pwm(SimSysfsPwm& pwm, Request request, Answer answer)
{
    const QString op = SimControlServer::OpOf(request);
    if (op != QLatin1String("pwm.get"))
        return SimControlServer::UnknownOp(op);
    int64_t chip = -1;
    QString error;
    // The limit 2 goes with the three chips SimBoard.cpp creates (PWM_CHIPS); change both
    // together, and the message too. As with pins, -1 stands for a missing key.
    if (!SimControlServer::TakeInteger(request, "chip", 0, 2, &chip, &error) || chip < 0)
        return QStringLiteral("chip must be 0, 1 or 2");
    const SimPwmState state = pwm.State(static_cast<uint32_t>(chip));
    answer[QStringLiteral("exported")] = state.exported;
    answer[QStringLiteral("period")] = static_cast<double>(state.period);
    answer[QStringLiteral("duty_cycle")] = static_cast<double>(state.duty);
    answer[QStringLiteral("enable")] = state.enabled;
    return QString();
}

QString Trace(SimWorld& world, Request request, Answer answer)
{
    const QString op = SimControlServer::OpOf(request);
    if (op == QLatin1String("trace.clear"))
    {
        world.ClearTrace();
        return QString();
    }
    if (op != QLatin1String("trace.get"))
        return SimControlServer::UnknownOp(op);
    // Sequence numbers are counts, exact in a double up to 2^53.
    int64_t since = 0;
    QString error;
    // Without "since" the trace is read from 0. The upper limit is the last point at which a
    // sequence number passes through JSON unchanged.
    if (!SimControlServer::TakeInteger(request, "since", 0, int64_t(1) << 53, &since, &error))
        return error;
    // A kind of the wrong type is refused here because toString() would turn it into an empty
    // string, just as for a request without one, and the mistake would go unnoticed.
    const QJsonValue kind = request.value(QStringLiteral("kind"));
    if (!kind.isUndefined() && !kind.isString())
        return QStringLiteral("kind must be a string");
    QJsonArray events;
    for (const SimTraceEvent& event : world.TraceSince(static_cast<uint64_t>(since), kind.toString()))
        events.append(EventToJson(event));
    answer[QStringLiteral("events")] = events;
    answer[QStringLiteral("last")] = static_cast<double>(world.LastTraceSeq());
    return QString();
}

QString Fault(SimWorld& world, Request request, Answer answer)
{
    const QString op = SimControlServer::OpOf(request);
    const QJsonValue deviceValue = request.value(QStringLiteral("device"));
    const QString device = deviceValue.toString();
    // A device the board does not have would take a fault that nothing ever meets.
    if ((op == QLatin1String("fault.set") || op == QLatin1String("fault.clear")) &&
        !deviceValue.isUndefined())
    {
        // Checked before the lookup because toString() made an empty name of a number. A request
        // with no device at all skips this block, since "fault.clear" allows it.
        if (!deviceValue.isString())
            return QStringLiteral("device must be a string");
        if (!world.HasDevice(device))
            return QStringLiteral("no device \"%1\" on the board (devices: %2, gpio0 to gpio%3)")
                .arg(device, world.DeviceNames().join(QStringLiteral(", ")))
                .arg(SimWorld::NUM_PINS - 1);
    }
    if (op == QLatin1String("fault.set"))
    {
        // Reached by "fault.set" without a device, which the check above let through.
        if (device.isEmpty())
            return QStringLiteral("device missing");
        SimFault fault;
        QString error;
        // The whole request is parsed, with "device" and "op" still in it. The fault is set only
        // after a full parse, so a refused request leaves the old one in force.
        if (!SimBoard::ParseFault(request, &fault, &error))
            return error;
        world.SetFault(device, fault);
    }
    else if (op == QLatin1String("fault.clear"))
    {
        // Asks whether the key was sent, not whether the name is empty: only a request without
        // "device" clears the faults of the whole board.
        if (deviceValue.isUndefined())
            world.ClearFaults();
        else
            world.ClearFault(device);
    }
    else if (op == QLatin1String("fault.list"))
    {
        QJsonObject faults;
        // A copy of the map, so the list shows the faults as they were at one moment even if they
        // change while it is written.
        const QMap<QString, SimFault> all = world.Faults();
        for (auto it = all.begin(); it != all.end(); ++it)
            faults[it.key()] = SimBoard::FaultToJson(it.value());
        answer[QStringLiteral("faults")] = faults;
    }
    else
        return SimControlServer::UnknownOp(op);
    return QString();
}

// "time.set" checks and applies the scale, then gives the same answer as "time.get", so the caller
// sees the scale now in force.
QString Time(SimWorld& world, Request request, Answer answer)
{
    const QString op = SimControlServer::OpOf(request);
    const bool set = op == QLatin1String("time.set");
    if (!set && op != QLatin1String("time.get"))
        return SimControlServer::UnknownOp(op);
    if (set)
    {
        const QJsonValue scale = request.value(QStringLiteral("scale"));
        // Same limits as "time_scale" in config.json. A missing scale is no number and is refused,
        // and the negated comparisons refuse NaN too.
        if (!scale.isDouble() || !(scale.toDouble() >= SimWorld::MIN_TIME_SCALE) ||
            !(scale.toDouble() <= SimWorld::MAX_TIME_SCALE))
            return QStringLiteral("scale must be a number from %1 to %2")
                .arg(SimWorld::MIN_TIME_SCALE)
                .arg(SimWorld::MAX_TIME_SCALE);
        world.SetTimeScale(scale.toDouble());
    }
    answer[QStringLiteral("scale")] = world.TimeScale();
    answer[QStringLiteral("sim_us")] = static_cast<double>(world.SimTimeUs());
    answer[QStringLiteral("held_us")] = static_cast<double>(world.Clock().HeldUs());
    return QString();
}

QString Key(SimEvdevNode& keypad, Request request, Answer answer)
{
    const QString op = SimControlServer::OpOf(request);
    if (op == QLatin1String("key.get"))
    {
        answer[QStringLiteral("queued")] = static_cast<double>(keypad.Queued());
        return QString();
    }
    if (op != QLatin1String("key.press"))
        return SimControlServer::UnknownOp(op);
    // What a bare "key.press" sends: code 28, no repeats, and a release at the end. TakeInteger()
    // overwrites these only for keys that are present.
    int64_t code = 28;
    int64_t repeats = 0;
    QString error;
    // The ranges make the casts in PressKey()'s arguments exact: 0x2FF fits in 16 bits and 64 in
    // an int.
    if (!SimControlServer::TakeInteger(request, "code", 0, 0x2FF, &code, &error) ||
        !SimControlServer::TakeInteger(request, "repeat", 0, 64, &repeats, &error))
        return error;
    // The type is checked because toBool(true) would quietly read 0 or "no" as true.
    const QJsonValue release = request.value(QStringLiteral("release"));
    if (!release.isUndefined() && !release.isBool())
        return QStringLiteral("release must be true or false");
    keypad.PressKey(static_cast<uint16_t>(code), static_cast<int>(repeats), release.toBool(true));
    return QString();
}
} // namespace

// The handlers keep references to the world and the parts, so all of them must outlive the last
// request; SimBoard::Stop() sees to that by ending the server first. Call this before the settings
// are loaded, as it also registers the "usb" key.
void SimBoardControls::Add(SimWorld& world, SimSysfsGpio& gpio, SimSysfsPwm& pwm, SimEvdevNode& keypad,
                           SimUsbGadget& usb)
{
    world.AddControl(QStringLiteral("ping"), [](Request, Answer) { return QString(); });
    world.AddControlForm(QStringLiteral("ping"), {});
    // A form names the whole operation, then the keys it must have and, in a second list, those it
    // may have. A new operation needs its form here as well as a branch in the handler of its
    // prefix.
    world.AddControlForm(QStringLiteral("pin.get"), {QStringLiteral("pin")});
    world.AddControlForm(QStringLiteral("pin.set"), {QStringLiteral("pin"), QStringLiteral("level")});
    world.AddControlForm(QStringLiteral("pwm.get"), {QStringLiteral("chip")});
    world.AddControlForm(QStringLiteral("trace.get"), {}, {QStringLiteral("since"), QStringLiteral("kind")});
    world.AddControlForm(QStringLiteral("trace.clear"), {});
    world.AddControlForm(QStringLiteral("fault.set"), {QStringLiteral("device")},
                         {QStringLiteral("absent"), QStringLiteral("errno"), QStringLiteral("after"),
                          QStringLiteral("count")});
    world.AddControlForm(QStringLiteral("fault.clear"), {}, {QStringLiteral("device")});
    world.AddControlForm(QStringLiteral("fault.list"), {});
    world.AddControlForm(QStringLiteral("time.get"), {});
    world.AddControlForm(QStringLiteral("time.set"), {QStringLiteral("scale")});
    world.AddControlForm(QStringLiteral("key.get"), {});
    world.AddControlForm(QStringLiteral("key.press"), {},
                         {QStringLiteral("code"), QStringLiteral("repeat"), QStringLiteral("release")});
    world.AddControlForm(QStringLiteral("usb.event"), {QStringLiteral("event")}, {QStringLiteral("setup")});
    world.AddControlForm(QStringLiteral("usb.state"), {});
    world.AddControlForm(QStringLiteral("usb.set"), {},
                         {QStringLiteral("enumeration_ms"), QStringLiteral("hold_ep0_ms")});
    // Makes "usb" a valid key in config.json; the text ApplySetting() returns becomes the refusal.
    world.AddSetting(QStringLiteral("usb"),
                     [&usb](const QJsonValue& value) { return usb.ApplySetting(value); });
    // The prefix also catches names such as "pin.foo", which is why the handlers compare the full
    // name and end in UnknownOp().
    world.AddControl(QStringLiteral("pin."), [&world, &gpio](Request request, Answer answer)
                     { return Pin(world, gpio, request, answer); });
    world.AddControl(QStringLiteral("pwm."),
                     [&pwm](Request request, Answer answer) { return Pwm(pwm, request, answer); });
    world.AddControl(QStringLiteral("trace."),
                     [&world](Request request, Answer answer) { return Trace(world, request, answer); });
    world.AddControl(QStringLiteral("fault."),
                     [&world](Request request, Answer answer) { return Fault(world, request, answer); });
    world.AddControl(QStringLiteral("time."),
                     [&world](Request request, Answer answer) { return Time(world, request, answer); });
    world.AddControl(QStringLiteral("key."),
                     [&keypad](Request request, Answer answer) { return Key(keypad, request, answer); });
    // The gadget answers its own operations whole, refusals included.
    world.AddControl(QStringLiteral("usb."),
                     [&usb](Request request, Answer answer)
                     {
                         // Replaces the answer object instead of adding to it. The empty string
                         // returned next therefore says only that there is no refusal to add, not
                         // that the gadget accepted the request.
                         answer = usb.HandleControl(request);
                         return QString();
                     });
}
