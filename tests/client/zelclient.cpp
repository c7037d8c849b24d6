// zelclient [--host H] [--port P | --usb | --usb-socket PATH] ["COMMAND"]: sends
// one command, or each line of standard input, to the instrument's TCP command
// port or to the simulated USB function's host socket, and prints each answer.

#include "ZelTestClient.h"
#include "core/InstallRoot.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>
#include <cstdio>

// The exit code tells a script what happened: 2 for an unusable port, 1 when connecting or an
// exchange fails, and 0 when the single command, or every non-blank input line, got its answer.
// The text of an answer is not examined here; what Send returns decides.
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
    // The variable only supplies the default of --port, so a port given on the command line wins.
    // An empty variable counts as unset and leaves 60001.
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
    parser.addOption(usbOption);
    parser.addOption(usbSocketOption);
    parser.addOption(hostOption);
    parser.addOption(portOption);
    parser.addOption(timeoutOption);
    parser.addPositionalArgument(QStringLiteral("command"),
                                 QStringLiteral("One command, e.g. \"PARAM GET X\"."));
    // process() ends the program itself on --help or an unknown option, so the code below sees
    // only well-formed options.
    parser.process(app);

    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    // The range must hold before the cast to quint16 below, where 65537 would wrap to port 1. Text
    // that is no number, or a negative one, clears ok.
    if (!ok || port == 0 || port > 65535)
    {
        std::fprintf(stderr, "zelclient: bad port %s\n", qPrintable(parser.value(portOption)));
        return 2;
    }
    const int timeoutMs = parser.value(timeoutOption).toInt();

    ZelTestClient client;
    const bool usb = parser.isSet(usbOption) || parser.isSet(usbSocketOption);
    // --usb-socket selects USB without --usb, and its path wins when both are given.
    const QString usbPath = parser.isSet(usbSocketOption)
                                ? parser.value(usbSocketOption)
                                : InstallRoot::PathOf(QStringLiteral("sim/usb-host.sock"));
    if (usb ? !client.ConnectLocal(usbPath) : !client.Connect(parser.value(hostOption), quint16(port)))
    {
        std::fprintf(stderr, "zelclient: %s\n", qPrintable(client.ErrorString()));
        return 1;
    }

    QTextStream out(stdout);
    // Errors go to stderr, so stdout carries nothing but answers and can be piped.
    auto run = [&](const QString& command)
    {
        SCP answer;
        if (!client.Send(command, &answer, timeoutMs))
        {
            std::fprintf(stderr, "zelclient: %s\n", qPrintable(client.ErrorString()));
            return false;
        }
        out << ZelTestClient::AnswerText(answer) << '\n';
        // QTextStream buffers, so without the flush a script that feeds commands one by one would
        // wait for an answer still held here.
        out.flush();
        return true;
    };

    const QStringList commands = parser.positionalArguments();
    // Unquoted words are joined with single spaces, so PARAM GET X gives the same command as
    // "PARAM GET X".
    if (!commands.isEmpty())
        return run(commands.join(QLatin1Char(' '))) ? 0 : 1;

    QTextStream in(stdin);
    QString line;
    while (in.readLineInto(&line))
    {
        if (line.trimmed().isEmpty())
            continue;
        // The first failed exchange ends the session and leaves the remaining lines unsent.
        if (!run(line.trimmed()))
            return 1;
    }
    return 0;
}
