// zelclient [--host H] [--port P | --usb | --usb-socket PATH] [--wait] [--json | --csv]
// ["COMMAND"]: sends one command, or each line of standard input, to the
// instrument's TCP command port or to the simulated USB function's host
// socket, and prints each answer with its status's name.

#include "host/client/CommandClient.h"
#include "base/InstallRoot.h"
#include "base/StatusCodes.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace
{
// At 10 nm steps from 400 nm, 31 bands end at 700 nm.
constexpr int CURVE_BANDS = 31;
// A start refused while the heaters warm up or another operation runs started nothing: it is sent again.
constexpr int START_RETRY_MS = 120000;

// Csv applies only to answers that end in a curve; others are printed as plain text on standard
// error.
enum class eFormat
{
    Plain,
    Json,
    Csv
};

QString StatusHex(const SCP& answer)
{
    return answer.GetStatusString();
}

// "MEAS 0x85 STATUS_CAL_NEEDS_WHITE", then the words and the binary part's size.
QString PlainText(const SCP& answer)
{
    QStringList parts{answer.Noun(), StatusHex(answer), StatusCodeToNameString(answer.GetStatus())};
    parts += answer.GetArgsStringList();
    if (answer.HasBinary())
        parts.append(QStringLiteral("|<%1 bytes>").arg(answer.GetBinary().size()));
    return parts.join(QLatin1Char(' '));
}

// The binary part is given only as its size, 0 when it is empty. The compact form keeps each
// answer on one line, so output for several commands can be read line by line.
QString JsonText(const SCP& answer)
{
    QJsonObject object{{QStringLiteral("noun"), answer.Noun()},
                       {QStringLiteral("status"), StatusHex(answer)},
                       {QStringLiteral("name"), StatusCodeToNameString(answer.GetStatus())},
                       {QStringLiteral("words"), QJsonArray::fromStringList(answer.GetArgsStringList())},
                       {QStringLiteral("binary"), answer.GetBinary().size()}};
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// The last 31 words as "nm,value" lines from 400 nm, when they are numbers.
bool CsvText(const SCP& answer, QString* text)
{
    const QStringList words = answer.GetArgsStringList();
    if (words.size() < CURVE_BANDS)
        return false;
    QStringList lines;
    for (int i = 0; i < CURVE_BANDS; ++i)
    {
        // Counting from the end skips any words before the curve: with 35 words, the bands are
        // words 4 to 34.
        const QString& word = words.at(words.size() - CURVE_BANDS + i);
        bool number = false;
        // The conversion only tests the word. The line gets the word as it was received, so no
        // digits are lost by reformatting.
        word.toDouble(&number);
        if (!number)
            return false;
        // Index 0 gives 400 nm and index 30 gives 700 nm. The lines reach the caller's text only
        // after all 31 words have passed.
        lines.append(QStringLiteral("%1,%2").arg(400 + 10 * i).arg(word));
    }
    *text = lines.join(QLatin1Char('\n'));
    return true;
}

// Runs commands one after another on a client that is already connected, and prints their answers.
// Without waiting, a command is one exchange; with it, Run repeats a refused start and then hands
// a started operation to Follow. Ask is the single way to the client, so every failed exchange is
// reported in the same manner.
class Session
{
public:
    Session(CommandClient& client, int timeoutMs, eFormat format, bool wait)
        : m_Client(client), m_TimeoutMs(timeoutMs), m_Format(format), m_bWait(wait)
    {
    }

    // False when the connection failed, an answer did not come, or (with --wait)
    // the operation did not start or ended with a failure status.
    bool Run(const QString& command)
    {
        SCP answer;
        if (!Ask(command, &answer))
            return false;
        // Without --wait any answer counts as success, even one with a failure status; the status
        // is only printed.
        if (!m_bWait)
        {
            Print(answer);
            return true;
        }
        // The retry time counts from the first answer, not from when the command was sent.
        QElapsedTimer refused;
        refused.start();
        // Only these two refusals are repeated. The limit is checked before each repeat, so one
        // that begins just under 120 s still runs to its end; if it is refused too, that refusal
        // is printed below and the call fails.
        while ((answer.GetStatus() == STATUS_HEATER_CONTROL_FAILURE ||
                answer.GetStatus() == STATUS_OP_IN_PROGRESS) &&
               refused.elapsed() < START_RETRY_MS)
        {
            Progress(QStringLiteral("%1: %2, trying again").arg(answer.Noun(), PlainText(answer)), false);
            // Half a second between tries keeps the repeats to about 240 in the two minutes.
            QThread::msleep(500);
            if (!Ask(command, &answer))
                return false;
        }
        EndProgress();
        Print(answer);
        // Only a pending status means that an operation has started. Any other, STATUS_OK
        // included, leaves nothing to follow and returns false.
        if (answer.GetStatus() != STATUS_OP_PENDING)
            return false;
        return Follow(answer);
    }

private:
    bool Ask(const QString& command, SCP* answer)
    {
        if (m_Client.Send(command, answer, m_TimeoutMs))
            return true;
        // The progress line is wiped first, so that the error does not land on the end of it.
        EndProgress();
        std::fprintf(stderr, "zelclient: %s\n", qPrintable(m_Client.ErrorString()));
        return false;
    }

    // DONE? polls at the first hint's interval until the operation ends; the
    // second hint, the time it is expected to take, paces the progress line.
    bool Follow(const SCP& started)
    {
        // The words of the answer that started the operation are the hints: word 0 the poll
        // interval, word 1 the expected time, both in ms.
        const QStringList hints = started.GetArgsStringList();
        // A missing or non-numeric hint reads as 0 and becomes 20 ms, which keeps the loop from
        // polling without pause; a hint of 5000 becomes 1000.
        const int interval = std::clamp(hints.value(0).toInt(), 20, 1000);
        // The floor of 1000 ms also keeps the percentage below from dividing by zero.
        const int expected = std::max(hints.value(1).toInt(), 1000);
        // The poll reuses the noun of the answer, so a started MEAS is asked "MEAS DONE?".
        const QString done = started.Noun() + QStringLiteral(" DONE?");
        QElapsedTimer elapsed;
        elapsed.start();
        for (;;)
        {
            // The sleep comes first, so the first poll goes out one interval after the start.
            QThread::msleep(static_cast<unsigned long>(interval));
            SCP answer;
            if (!Ask(done, &answer))
                return false;
            // Any status but pending ends the operation. Its answer is printed whatever it says,
            // but only STATUS_OK counts as success.
            if (answer.GetStatus() != STATUS_OP_PENDING)
            {
                EndProgress();
                Print(answer);
                return answer.GetStatus() == STATUS_OK;
            }
            const qint64 ms = elapsed.elapsed();
            // Gives up after ten times the expected time plus a minute: 30000 ms expected allows
            // 360 s. The long long factor makes the product 64 bits wide, so a large hint cannot
            // overflow it.
            if (ms > 10LL * expected + 60000)
            {
                EndProgress();
                std::fprintf(stderr, "zelclient: %s still running after %lld s\n", qPrintable(started.Noun()),
                             static_cast<long long>(ms / 1000));
                return false;
            }
            // At 2000 ms of 8000 this shows 25 %. An operation that overruns stays at 99 %, since
            // only its answer tells that it has ended.
            Progress(QStringLiteral("%1 %2 s of about %3 s (%4 %)")
                         .arg(started.Noun())
                         .arg(ms / 1000.0, 0, 'f', 1)
                         .arg(expected / 1000.0, 0, 'f', 0)
                         .arg(std::min<qint64>(99, 100 * ms / expected)),
                     true);
        }
    }

    void Print(const SCP& answer)
    {
        // The stream is local, so its buffer is flushed on return and each answer is out before
        // the next command is sent.
        QTextStream out(stdout);
        // Filled by CsvText in the condition below. When there is no curve the answer goes to
        // standard error, so standard output holds nothing but "nm,value" lines.
        QString csv;
        if (m_Format == eFormat::Json)
            out << JsonText(answer) << '\n';
        else if (m_Format == eFormat::Plain)
            out << PlainText(answer) << '\n';
        else if (CsvText(answer, &csv))
            out << csv << '\n';
        else
            std::fprintf(stderr, "%s\n", qPrintable(PlainText(answer)));
    }

    // One line on standard error, rewritten in place, only when it is a terminal.
    void Progress(const QString& line, bool inPlace)
    {
        if (!isatty(STDERR_FILENO))
            return;
        // The carriage return goes back to the start of the line and the escape sequence erases
        // what is left after the text, so a shorter line leaves no tail of a longer one.
        std::fprintf(stderr, inPlace ? "\r%s\033[K" : "%s\n", qPrintable(line));
        std::fflush(stderr);
        // Set only while a line stands without a newline, which is what EndProgress has to wipe; a
        // line that was ended needs no clearing.
        m_bProgressShown = inPlace;
    }
    void EndProgress()
    {
        if (m_bProgressShown)
            std::fprintf(stderr, "\r\033[K");
        m_bProgressShown = false;
    }

    // Borrowed, not owned: the client must outlive the session.
    CommandClient& m_Client;
    int m_TimeoutMs;
    eFormat m_Format;
    bool m_bWait;
    bool m_bProgressShown = false;
};
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zelclient"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Sends framed text commands to the instrument and prints "
                                                    "each answer. Without a command, reads one per line."));
    parser.addHelpOption();
    const QCommandLineOption hostOption(QStringLiteral("host"), QStringLiteral("Instrument address."),
                                        QStringLiteral("H"), QStringLiteral("127.0.0.1"));
    // The environment only supplies the option's default, so --port on the command line wins.
    // Either value goes through the same range check below.
    const QString envPort = qEnvironmentVariable("ZEL_TCP_PORT");
    const QCommandLineOption portOption(
        QStringLiteral("port"), QStringLiteral("TCP port (ZEL_TCP_PORT or 60001)."), QStringLiteral("P"),
        envPort.isEmpty() ? QStringLiteral("60001") : envPort);
    const QCommandLineOption timeoutOption(QStringLiteral("timeout"), QStringLiteral("Answer timeout in ms."),
                                           QStringLiteral("MS"), QStringLiteral("30000"));
    const QCommandLineOption usbOption(
        QStringLiteral("usb"),
        QStringLiteral("Speak over the simulated USB host socket ($ZEL_ROOT/sim/usb-host.sock)."));
    const QCommandLineOption usbSocketOption(QStringLiteral("usb-socket"),
                                             QStringLiteral("Speak over this USB host socket."),
                                             QStringLiteral("PATH"));
    const QCommandLineOption waitOption(
        QStringLiteral("wait"),
        QStringLiteral("Follow a command that starts an operation with DONE? until it "
                       "ends; exit 1 when it does not start or ends with a failure."));
    const QCommandLineOption jsonOption(QStringLiteral("json"),
                                        QStringLiteral("Print each answer as one JSON object."));
    const QCommandLineOption csvOption(
        QStringLiteral("csv"), QStringLiteral("Print an answer's 31-band curve as \"nm,value\" lines."));
    for (const QCommandLineOption* option : {&usbOption, &usbSocketOption, &hostOption, &portOption,
                                             &timeoutOption, &waitOption, &jsonOption, &csvOption})
        parser.addOption(*option);
    parser.addPositionalArgument(QStringLiteral("command"),
                                 QStringLiteral("One command, e.g. \"PARAM GET X\"."));
    // Ends the process itself on --help or an unknown option, so the code below sees only options
    // that parsed.
    parser.process(app);

    bool ok = false;
    // The range check makes the later cast to quint16 lossless: 70000 is refused here instead of
    // wrapping to 4464. Bad usage exits with 2, while a failed connection or command exits with 1.
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port == 0 || port > 65535)
    {
        std::fprintf(stderr, "zelclient: bad port %s\n", qPrintable(parser.value(portOption)));
        return 2;
    }
    if (parser.isSet(jsonOption) && parser.isSet(csvOption))
    {
        std::fprintf(stderr, "zelclient: --json and --csv exclude each other\n");
        return 2;
    }
    // Bounds the wait for each answer. Connecting uses the client's own default limit instead.
    const int timeoutMs = parser.value(timeoutOption).toInt(&ok);
    if (!ok || timeoutMs <= 0)
    {
        std::fprintf(stderr, "zelclient: bad timeout %s (a positive number of milliseconds)\n",
                     qPrintable(parser.value(timeoutOption)));
        return 2;
    }
    const eFormat format = parser.isSet(jsonOption)  ? eFormat::Json
                           : parser.isSet(csvOption) ? eFormat::Csv
                                                     : eFormat::Plain;

    CommandClient client;
    // --usb-socket selects USB without --usb, and its path wins when both are given.
    const bool usb = parser.isSet(usbOption) || parser.isSet(usbSocketOption);
    const QString usbPath = parser.isSet(usbSocketOption)
                                ? parser.value(usbSocketOption)
                                : InstallRoot::PathOf(QStringLiteral("sim/usb-host.sock"));
    // Just one of the two connects runs. The connection then serves all commands of this process.
    if (usb ? !client.ConnectLocal(usbPath) : !client.Connect(parser.value(hostOption), quint16(port)))
    {
        std::fprintf(stderr, "zelclient: %s\n", qPrintable(client.ErrorString()));
        return 1;
    }

    Session session(client, timeoutMs, format, parser.isSet(waitOption));
    // Several arguments are joined with blanks, so PARAM GET X works with or without quotes around
    // it.
    const QStringList commands = parser.positionalArguments();
    if (!commands.isEmpty())
        return session.Run(commands.join(QLatin1Char(' '))) ? 0 : 1;

    // Lines are sent strictly in turn, each after the one before it has been answered or, with
    // --wait, has ended. Empty input sends nothing and exits with 0.
    QTextStream in(stdin);
    QString line;
    while (in.readLineInto(&line))
    {
        if (line.trimmed().isEmpty())
            continue;
        // The first line that fails ends the run, and the lines after it are not sent.
        if (!session.Run(line.trimmed()))
            return 1;
    }
    return 0;
}
