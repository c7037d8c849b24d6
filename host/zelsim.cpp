// zelsim: the host's command for the simulated instrument's world, over the
// board's control socket ($ZEL_ROOT/sim/control.sock; the run root when
// ZEL_ROOT is not set), and the provisioning of a unit's root. A command
// the world does not know, or a name it does not take, is an error with the
// valid ones listed, exit code 2; a missing instrument exit code 1.

#include "Provisioning.h"

#include "lib/icce/src/lib/colorlib/ColorMath.h"
#include "sim/board/chips/SimHeadScene.h"
#include "sim/board/chips/SimSamples.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QTextStream>

#include <array>
#include <cmath>
#include <cstdio>

namespace
{
// Also the result of a truth region without its 31 bands and of a failed provisioning. EXIT_USAGE
// in turn also covers a request the world answered with ok false, since Print returns it for
// those.
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;
// Sent as the key code for a bare press and for press MEASURE; any other argument has to parse as
// an integer.
constexpr uint16_t MEASURE_KEY = 28;

// The text stops after "state: " with no line break because Usage puts the joined GETS names
// straight behind it.
const char* const USAGE = R"(usage: zelsim COMMAND
  slider CAL|MEAS|<mm>      the slider at a position, or mm from CAL towards MEAS
  sample NAME               the sample under the measuring port (see samples)
  samples                   every sample's name with a line on what it is
  truth [--csv]             the sample's true 31-band curve and L*a*b* (D65, 10 degrees)
  press [MEASURE|<code>]    press and release a key (the measure key by default)
  shake [<ms>]              shake the instrument (1000 ms by default)
  fault DEVICE [absent] [errno=E] [after=N] [count=N]
                            a fault on a device (sim/board/README.md)
  clear [DEVICE]            clear a device's fault, or every fault
  get NAME                  a model's state: )";
// Both the help text and the check in Run read this list. A name other than faults or usb is sent
// as the name plus ".get", so a new entry needs an op of that form or its own case at the end of
// Run.
const char* const GETS[] = {"lamps", "wheel", "thermal", "adc",    "camera", "scene",  "optics",
                            "truth", "accel", "led",     "eeprom", "time",   "faults", "usb"};

void Fail(const QString& text)
{
    std::fprintf(stderr, "zelsim: %s\n", qPrintable(text));
}

// Says the reason first, then the whole help, all on stderr so that stdout carries results alone.
// It returns the exit code, which lets a caller refuse and leave in one statement.
int Usage(const QString& text)
{
    Fail(text);
    QStringList gets;
    for (const char* get : GETS)
        gets << QLatin1String(get);
    std::fprintf(stderr,
                 "%s%s\n  '{\"op\": ...}'            one raw control request (sim/board/README.md)\n"
                 "  provision [ROOT] [--firmware PATH]\n"
                 "                            the factory's data and the slider's references on ROOT\n",
                 USAGE, qPrintable(gets.join(QLatin1Char('|'))));
    return EXIT_USAGE;
}

// An empty ZEL_ROOT counts as unset. Connect and Provision both start from this root, so the
// variable selects the instrument and the unit together.
QString Root()
{
    const QString root = qEnvironmentVariable("ZEL_ROOT");
    return root.isEmpty() ? QStringLiteral(ZEL_RUN_ROOT) : root;
}

// One connection for the life of the command. Connect must have returned true before the first
// Ask, and each Ask waits for its answer line before the next request goes out.
class World
{
public:
    // False, with the reason said, when no instrument answers on the root's socket.
    bool Connect()
    {
        const QString path = Root() + QStringLiteral("/sim/control.sock");
        m_Socket.connectToServer(path);
        if (m_Socket.waitForConnected(5000))
            return true;
        Fail(QStringLiteral("no simulated instrument at %1 (is scripts/run running, with this ZEL_ROOT?)")
                 .arg(path));
        return false;
    }
    // The answer to one request; an answer with "ok" false and "error" when none came.
    QJsonObject Ask(const QJsonObject& request)
    {
        // Requests and answers are one line each. Compact JSON holds no line break of its own, so
        // the added one marks the end; the indented form would be cut into pieces.
        m_Socket.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
        m_Socket.flush();
        // An answer may arrive in parts, so the loop waits until a full line is buffered. The 10
        // seconds apply to each wait for more bytes, not to the answer as a whole.
        while (!m_Socket.canReadLine())
            if (!m_Socket.waitForReadyRead(10000))
                return QJsonObject{{"ok", false}, {"error", QStringLiteral("no answer from the instrument")}};
        // A line that is not a JSON object becomes an empty object; it has no "ok", so Print
        // treats it as an error.
        return QJsonDocument::fromJson(m_Socket.readLine()).object();
    }

private:
    QLocalSocket m_Socket;
};

QString SampleList()
{
    QStringList names;
    for (const SimSamples::Entry& entry : SimSamples::Catalogue())
        names << entry.name;
    return names.join(QStringLiteral(", "));
}

// The head's scene with `field` set: updated when the head is in front of the
// camera, else the head made with it (the trap, slider at CAL otherwise).
QJsonObject SetHeadField(World& world, const QString& field, const QJsonValue& value)
{
    // The type is asked for first because scene.update carries just the one changed field, while
    // scene.set has to name the type as well. A failed scene.get leaves this object empty and so
    // takes the scene.set path.
    const QJsonObject scene =
        world.Ask(QJsonObject{{"op", "scene.get"}}).value(QStringLiteral("scene")).toObject();
    if (scene.value(QStringLiteral("type")).toString() == QLatin1String("head"))
        return world.Ask(QJsonObject{{"op", "scene.update"}, {"scene", QJsonObject{{field, value}}}});
    return world.Ask(
        QJsonObject{{"op", "scene.set"}, {"scene", QJsonObject{{"type", "head"}, {field, value}}}});
}

// Turns an answer into the exit code. With whole set, the answer itself is the output (get and raw
// requests); otherwise success is silent.
int Print(const QJsonObject& answer, bool whole)
{
    if (!answer.value(QStringLiteral("ok")).toBool())
    {
        Fail(answer.value(QStringLiteral("error")).toString());
        return EXIT_USAGE;
    }
    if (whole)
    {
        QJsonObject shown = answer;
        // It can only be true at this point, so it would tell the reader nothing.
        shown.remove(QStringLiteral("ok"));
        // No line break is added because the indented form already ends with one.
        std::printf("%s", QJsonDocument(shown).toJson(QJsonDocument::Indented).constData());
    }
    return 0;
}

// Prints each region's name, 31 rows and L*a*b*; with csv, the rows of the first region and
// nothing else.
int Truth(World& world, bool csv)
{
    const QJsonObject answer = world.Ask(QJsonObject{{"op", "truth.get"}});
    if (!answer.value(QStringLiteral("ok")).toBool())
        return Print(answer, false);
    const QJsonArray regions = answer.value(QStringLiteral("regions")).toArray();
    QTextStream out(stdout);
    for (int r = 0; r < regions.size(); ++r)
    {
        const QJsonObject region = regions.at(r).toObject();
        const QJsonArray values = region.value(QStringLiteral("curve")).toArray();
        // Checked before the copy, since the array below has exactly 31 places and
        // ColorMath_ReflToCIELAB gets a bare pointer with no length. Regions before a bad one have
        // already been written by then.
        if (values.size() != 31)
        {
            Fail(QStringLiteral("the truth has no 31-band curve"));
            return EXIT_FAILED;
        }
        std::array<double, 31> curve{};
        for (int i = 0; i < 31; ++i)
            curve[static_cast<size_t>(i)] = values.at(i).toDouble();
        // Band i stands at 400 + 10 * i, so i = 0 gives 400 and i = 30 gives 700.
        if (csv)
        {
            // One curve: the first region's (a sample of several colours lists them all in the plain form).
            for (int i = 0; i < 31; ++i)
                out << 400 + 10 * i << ',' << QString::number(curve[static_cast<size_t>(i)], 'f', 3) << '\n';
            return 0;
        }
        out << region.value(QStringLiteral("name")).toString();
        // The share is a fraction: 0.25 is shown as 25 %. A single region needs no share and gets
        // just its name.
        if (regions.size() > 1)
            out << QStringLiteral(" (%1 % of the aperture)")
                       .arg(100 * region.value("share").toDouble(), 0, 'f', 0);
        out << '\n';
        for (int i = 0; i < 31; ++i)
            out << 400 + 10 * i << ' ' << QString::number(curve[static_cast<size_t>(i)], 'f', 3) << '\n';
        CIELABCOORD lab{};
        ColorMath_ReflToCIELAB(curve.data(), D65_10, &lab);
        out << QStringLiteral("L*a*b* (D65, 10 degrees) %1 %2 %3\n")
                   .arg(lab.L, 0, 'f', 2)
                   .arg(lab.a, 0, 'f', 2)
                   .arg(lab.b, 0, 'f', 2);
    }
    return 0;
}

// Builds the whole request before anything is sent, so one bad option means no fault is set at
// all.
int Fault(World& world, const QStringList& args)
{
    if (args.isEmpty())
        return Usage(QStringLiteral("fault needs a device"));
    QJsonObject request{{"op", "fault.set"}, {"device", args.first()}};
    for (const QString& arg : args.mid(1))
    {
        // Splits at the first equals sign: "errno=EIO" gives the key errno and the value EIO, and
        // "after=3" gives after and 3. Without a sign the value is empty, which toInt reports as
        // no number.
        const QString key = arg.section(QLatin1Char('='), 0, 0);
        const QString value = arg.section(QLatin1Char('='), 1);
        bool number = false;
        const int count = value.toInt(&number);
        // Compares the whole argument, so "absent=1" is refused, not taken as absent.
        if (arg == QLatin1String("absent"))
            request[QStringLiteral("absent")] = true;
        else if (key == QLatin1String("errno") && !value.isEmpty())
            request[key] = number ? QJsonValue(count) : QJsonValue(value);
        else if ((key == QLatin1String("after") || key == QLatin1String("count")) && number)
            request[key] = count;
        else
            return Usage(
                QStringLiteral("a fault takes absent, errno=E, after=N and count=N, not \"%1\"").arg(arg));
    }
    return Print(world.Ask(request), false);
}

// Needs no running instrument. The last plain argument wins as ROOT, and the root from ZEL_ROOT
// serves when there is none.
int Provision(const QStringList& args)
{
    QString root = Root();
    QString firmware;
    for (int i = 0; i < args.size(); ++i)
    {
        // A closing --firmware without a path fails this test and, starting with a dash, ends in
        // the usage error below.
        if (args.at(i) == QLatin1String("--firmware") && i + 1 < args.size())
            firmware = args.at(++i);
        else if (!args.at(i).startsWith(QLatin1Char('-')))
            root = args.at(i);
        else
            return Usage(
                QStringLiteral("provision takes ROOT and --firmware PATH, not \"%1\"").arg(args.at(i)));
    }
    // Made absolute before the firmware path is built from it, so both stay valid whatever the
    // working directory is later.
    root = QFileInfo(root).absoluteFilePath();
    if (firmware.isEmpty())
    {
        // The unit installed on the root, else the one built beside this tool.
        firmware = root + QStringLiteral("/version/1_0");
        // Also false when the file does not exist, so a root with nothing installed falls back to
        // the tool's own directory.
        if (!QFileInfo(firmware).isExecutable())
            firmware = QCoreApplication::applicationDirPath() + QStringLiteral("/1_0");
    }
    // An empty string means success. The steps go to stderr, which leaves the closing line alone
    // on stdout.
    const QString error = Provisioning::Provision(
        root, firmware,
        [](const QString& step) { std::fprintf(stderr, "zelsim provision: %s\n", qPrintable(step)); });
    if (!error.isEmpty())
    {
        Fail(QStringLiteral("provisioning %1 failed: %2").arg(root, error));
        return EXIT_FAILED;
    }
    std::printf("provisioned %s\n", qPrintable(root));
    return 0;
}

// Checks come in two groups. The command name and the arguments of sample, slider, get and raw
// requests are checked before the connection, so those mistakes are reported even with no
// instrument running; truth, press, shake, fault and clear check theirs after it.
int Run(const QStringList& args)
{
    const QString command = args.value(0);
    const QStringList rest = args.mid(1);
    if (command.isEmpty())
        return Usage(QStringLiteral("no command"));
    if (command == QLatin1String("provision"))
        return Provision(rest);
    if (command == QLatin1String("samples"))
    {
        for (const SimSamples::Entry& entry : SimSamples::Catalogue())
            std::printf("%-8s %s\n", qPrintable(entry.name), qPrintable(entry.description));
        return 0;
    }
    // The count is tested first, so the catalogue is searched only for a single name. The message
    // lists the valid ones.
    if (command == QLatin1String("sample") &&
        (rest.size() != 1 ||
         std::none_of(SimSamples::Catalogue().begin(), SimSamples::Catalogue().end(),
                      [&](const SimSamples::Entry& e) { return e.name == rest.value(0); })))
        return Usage(
            QStringLiteral("unknown sample \"%1\"; the samples: %2").arg(rest.join(' '), SampleList()));
    double sliderMm = 0.0;
    // The straight distance between the two holes is the upper limit in mm and also the divisor
    // that turns mm into the fraction sent later.
    const double travelMm = std::hypot(SimHeadScene::MEAS_HOLE_MM[0] - SimHeadScene::CAL_HOLE_MM[0],
                                       SimHeadScene::MEAS_HOLE_MM[1] - SimHeadScene::CAL_HOLE_MM[1]);
    bool sliderNumber = false;
    if (command == QLatin1String("slider"))
    {
        // sliderNumber stays false for CAL and MEAS, and the sending code below uses it to choose
        // between a fraction and the name. A "nan" parses as a number but fails both range
        // comparisons, so it is refused.
        sliderMm = rest.value(0).toDouble(&sliderNumber);
        const bool named = rest.value(0) == QLatin1String("CAL") || rest.value(0) == QLatin1String("MEAS");
        if (rest.size() != 1 || (!named && !(sliderNumber && sliderMm >= 0 && sliderMm <= travelMm)))
            return Usage(QStringLiteral("the slider goes to CAL, MEAS or 0 to %1 mm from CAL, not \"%2\"")
                             .arg(travelMm, 0, 'f', 2)
                             .arg(rest.join(' ')));
    }
    const bool raw = command.startsWith(QLatin1Char('{'));
    QJsonObject rawRequest;
    if (raw)
    {
        QJsonParseError error;
        // The shell may have split an unquoted request into several arguments; they are joined
        // again with single spaces.
        rawRequest = QJsonDocument::fromJson(args.join(' ').toUtf8(), &error).object();
        // Broken JSON, an array and an object without members all end up empty here, so none of
        // them is sent.
        if (rawRequest.isEmpty())
            return Usage(QStringLiteral("not a JSON object: %1").arg(error.errorString()));
    }
    // Each name here needs its own branch after the connection. One without a branch would run on
    // to the get code at the end and send the op ".get".
    const QStringList known{QStringLiteral("slider"), QStringLiteral("sample"), QStringLiteral("truth"),
                            QStringLiteral("press"),  QStringLiteral("shake"),  QStringLiteral("fault"),
                            QStringLiteral("clear"),  QStringLiteral("get")};
    if (!raw && !known.contains(command))
        return Usage(QStringLiteral("unknown command \"%1\"").arg(command));
    QString get;
    if (command == QLatin1String("get"))
    {
        get = rest.value(0);
        if (rest.size() != 1 || std::none_of(std::begin(GETS), std::end(GETS),
                                             [&](const char* g) { return get == QLatin1String(g); }))
            return Usage(QStringLiteral("get takes one of the names below, not \"%1\"").arg(rest.join(' ')));
    }

    World world;
    if (!world.Connect())
        return EXIT_FAILED;
    if (raw)
        return Print(world.Ask(rawRequest), true);
    // Millimetres go out as a fraction of the travel: if the travel were 40 mm, 10 would be sent
    // as 0.25. CAL and MEAS go out as text.
    if (command == QLatin1String("slider"))
        return Print(SetHeadField(world, QStringLiteral("slider"),
                                  sliderNumber ? QJsonValue(sliderMm / travelMm) : QJsonValue(rest.first())),
                     false);
    if (command == QLatin1String("sample"))
        return Print(SetHeadField(world, QStringLiteral("sample"), rest.first()), false);
    if (command == QLatin1String("truth"))
    {
        if (!rest.isEmpty() && rest != QStringList{QStringLiteral("--csv")})
            return Usage(QStringLiteral("truth takes only --csv"));
        return Truth(world, !rest.isEmpty());
    }
    if (command == QLatin1String("press"))
    {
        bool number = false;
        // A word that is no number gives 0 here, but number is then false and the check below
        // returns before the request is made.
        const int code = rest.isEmpty() || rest.first() == QLatin1String("MEASURE")
                             ? MEASURE_KEY
                             : rest.first().toInt(&number);
        if (rest.size() > 1 || (!rest.isEmpty() && rest.first() != QLatin1String("MEASURE") && !number))
            return Usage(QStringLiteral("press takes MEASURE or a key code, not \"%1\"").arg(rest.join(' ')));
        return Print(world.Ask(QJsonObject{{"op", "key.press"}, {"code", code}}), false);
    }
    if (command == QLatin1String("shake"))
    {
        // Starts true when there is no argument, so the default of 1000 ms passes the check that a
        // typed value has to pass.
        bool number = rest.isEmpty();
        const int ms = rest.isEmpty() ? 1000 : rest.first().toInt(&number);
        if (!number || rest.size() > 1)
            return Usage(QStringLiteral("shake takes the milliseconds, not \"%1\"").arg(rest.join(' ')));
        return Print(world.Ask(QJsonObject{{"op", "accel.set"}, {"shake_ms", ms}}), false);
    }
    if (command == QLatin1String("fault"))
        return Fault(world, rest);
    if (command == QLatin1String("clear"))
    {
        if (rest.size() > 1)
            return Usage(QStringLiteral("clear takes one device or none"));
        // Leaving "device" out is what asks for every fault to be cleared.
        QJsonObject request{{"op", "fault.clear"}};
        if (!rest.isEmpty())
            request[QStringLiteral("device")] = rest.first();
        return Print(world.Ask(request), false);
    }
    // Only get is left here, its name already checked against GETS. Two names have ops of another
    // form; the others follow the rule, so "lamps" becomes "lamps.get".
    const QString op = get == QLatin1String("faults") ? QStringLiteral("fault.list")
                       : get == QLatin1String("usb")  ? QStringLiteral("usb.state")
                                                      : get + QStringLiteral(".get");
    return Print(world.Ask(QJsonObject{{"op", op}}), true);
}
} // namespace

int main(int argc, char* argv[])
{
    // Must exist before Run: arguments() and applicationDirPath() both depend on the application
    // object.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zelsim"));
    QStringList args = app.arguments().mid(1);
    if (args.value(0) == QLatin1String("--help") || args.value(0) == QLatin1String("-h"))
    {
        // Its usage exit code is dropped on purpose: asking for help is no error, so 0 is
        // returned.
        Usage(QStringLiteral("the simulated instrument's world"));
        return 0;
    }
    return Run(args);
}
