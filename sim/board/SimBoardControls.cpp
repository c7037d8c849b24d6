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

bool PinArgument(Request request, uint32_t* pin)
{
    const QJsonValue value = request.value(QStringLiteral("pin"));
    if (!value.isDouble() || value.toDouble() < 0 || value.toDouble() >= SimWorld::NUM_PINS)
        return false;
    *pin = static_cast<uint32_t>(value.toInt());
    return true;
}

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
        const QJsonValue level = request.value(QStringLiteral("level"));
        if (!level.isDouble() && !level.isBool())
            return QStringLiteral("level must be 0 or 1");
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
    const int chip = request.value(QStringLiteral("chip")).toInt(-1);
    if (chip < 0 || chip > 2)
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
    const uint64_t since = static_cast<uint64_t>(request.value(QStringLiteral("since")).toDouble(0));
    QJsonArray events;
    for (const SimTraceEvent& event :
         world.TraceSince(since, request.value(QStringLiteral("kind")).toString()))
        events.append(EventToJson(event));
    answer[QStringLiteral("events")] = events;
    answer[QStringLiteral("last")] = static_cast<double>(world.LastTraceSeq());
    return QString();
}

QString Fault(SimWorld& world, Request request, Answer answer)
{
    const QString op = SimControlServer::OpOf(request);
    const QString device = request.value(QStringLiteral("device")).toString();
    if (op == QLatin1String("fault.set"))
    {
        if (device.isEmpty())
            return QStringLiteral("device missing");
        SimFault fault;
        QString error;
        if (!SimBoard::ParseFault(request, &fault, &error))
            return error;
        world.SetFault(device, fault);
    }
    else if (op == QLatin1String("fault.clear"))
    {
        if (device.isEmpty())
            world.ClearFaults();
        else
            world.ClearFault(device);
    }
    else if (op == QLatin1String("fault.list"))
    {
        QJsonObject faults;
        const QMap<QString, SimFault> all = world.Faults();
        for (auto it = all.begin(); it != all.end(); ++it)
            faults[it.key()] = SimBoard::FaultToJson(it.value());
        answer[QStringLiteral("faults")] = faults;
    }
    else
        return SimControlServer::UnknownOp(op);
    return QString();
}

QString Time(SimWorld& world, Request request, Answer answer)
{
    const QString op = SimControlServer::OpOf(request);
    const bool set = op == QLatin1String("time.set");
    if (!set && op != QLatin1String("time.get"))
        return SimControlServer::UnknownOp(op);
    if (set)
    {
        const double scale = request.value(QStringLiteral("scale")).toDouble(0);
        if (!(scale > 0.0))
            return QStringLiteral("scale must be above 0");
        world.SetTimeScale(scale);
    }
    answer[QStringLiteral("scale")] = world.TimeScale();
    answer[QStringLiteral("sim_us")] = static_cast<double>(world.SimTimeUs());
    return QString();
}

QString Key(SimEvdevNode& keypad, Request request)
{
    const QString op = SimControlServer::OpOf(request);
    if (op != QLatin1String("key.press"))
        return SimControlServer::UnknownOp(op);
    const int code = request.value(QStringLiteral("code")).toInt(28);
    if (code < 0 || code > 0x2FF)
        return QStringLiteral("bad key code");
    const int repeats = request.value(QStringLiteral("repeat")).toInt(0);
    if (repeats < 0 || repeats > 64)
        return QStringLiteral("bad repeat count");
    const bool release = request.value(QStringLiteral("release")).toBool(true);
    keypad.PressKey(static_cast<uint16_t>(code), repeats, release);
    return QString();
}
} // namespace

void SimBoardControls::Add(SimWorld& world, SimSysfsGpio& gpio, SimSysfsPwm& pwm, SimEvdevNode& keypad,
                           SimUsbGadget& usb)
{
    world.AddControl(QStringLiteral("ping"), [](Request, Answer) { return QString(); });
    world.AddControlForm(QStringLiteral("ping"), {});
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
    world.AddControlForm(QStringLiteral("key.press"), {},
                         {QStringLiteral("code"), QStringLiteral("repeat"), QStringLiteral("release")});
    world.AddControlForm(QStringLiteral("usb.event"), {QStringLiteral("event")}, {QStringLiteral("setup")});
    world.AddControlForm(QStringLiteral("usb.state"), {});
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
                     [&keypad](Request request, Answer) { return Key(keypad, request); });
    // The gadget answers its own operations whole, refusals included.
    world.AddControl(QStringLiteral("usb."),
                     [&usb](Request request, Answer answer)
                     {
                         answer = usb.HandleControl(request);
                         return QString();
                     });
}
