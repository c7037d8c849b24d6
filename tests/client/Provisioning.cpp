/*
 * Prepares a simulated unit's root in one run: factory data is written first, then the firmware is
 * started on that root and driven over TCP and the board's control socket until the slider's
 * references exist. The helpers report by text, where an empty string means success and anything
 * else is the message handed up to the caller. The order is fixed: factory access comes before the
 * camera's settings, the regions before the references, and the marker last, after the unit has
 * stopped without an error.
 */
#include "Provisioning.h"

#include "sim/factory/SimProvision.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QSaveFile>
#include <QSettings>
#include <QTcpServer>
#include <QThread>

namespace
{
constexpr int BOOT_MS = 120000;
constexpr int OPERATION_MS = 120000;

// A failed exchange is returned as text too. It matches no expected answer, so callers only
// compare strings and the reason still ends up in their message.
QString Ask(ZelTestClient& client, const QString& command)
{
    SCP answer;
    if (!client.Send(command, &answer, 30000))
        return QStringLiteral("<no answer: %1>").arg(client.ErrorString());
    return QString::fromUtf8(answer.GetFullSCP());
}

// Sends one JSON request as a line and reads one line back; an empty result means the board
// answered ok.
QString Control(const QString& socket, const QByteArray& line)
{
    QLocalSocket control;
    control.connectToServer(socket);
    if (!control.waitForConnected(5000))
        return QStringLiteral("no control socket at %1").arg(socket);
    control.write(line + '\n');
    control.flush();
    // An answer may arrive in pieces, so parsing waits for its whole line. The 5000 ms apply to
    // each wait, not to the exchange as a whole.
    while (!control.canReadLine())
        if (!control.waitForReadyRead(5000))
            return QStringLiteral("no answer from the control socket");
    const QJsonObject answer = QJsonDocument::fromJson(control.readLine()).object();
    return answer.value(QStringLiteral("ok")).toBool() ? QString()
                                                       : answer.value(QStringLiteral("error")).toString();
}

// `command` to its end: the start, then DONE? until it is no longer pending.
QString Run(ZelTestClient& client, const QString& command)
{
    // The poll is addressed to the command's first word: "CAMERA CALIBRATE ROI" is followed by
    // "CAMERA DONE?".
    const QString noun = command.section(QLatin1Char(' '), 0, 0);
    const QString started = Ask(client, command);
    // Only the second word is checked, because a start may carry further words after its status.
    // Even 0x00 counts as a failure here, as it would mean that no operation is pending. The DONE?
    // answers below are compared whole.
    if (started.section(QLatin1Char(' '), 1, 1) != QLatin1String("0x05"))
        return QStringLiteral("%1: %2").arg(command, started);
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < OPERATION_MS)
    {
        const QString done = Ask(client, noun + QStringLiteral(" DONE?"));
        if (done == noun + QStringLiteral(" 0x00"))
            return QString();
        if (done != noun + QStringLiteral(" 0x05"))
            return QStringLiteral("%1: %2").arg(command, done);
        QThread::msleep(50);
    }
    return QStringLiteral("%1 did not end").arg(command);
}

QString Expect(ZelTestClient& client, const QString& command, const QString& answer)
{
    const QString got = Ask(client, command);
    return got == answer ? QString() : QStringLiteral("%1: %2").arg(command, got);
}

QString Scene(const QString& socket, const char* slider)
{
    // The slider's name is pasted into the JSON unescaped, so it has to be a plain word such as
    // MEAS or CAL.
    return Control(socket, QByteArray(R"({"op": "scene.set", "scene": {"type": "head", "slider": ")") +
                               slider + R"(", "sample": "trap"}})");
}

// Port 0 makes the system choose. The probe closes when it goes out of scope, which frees the port
// for the unit; 0 comes back if listening failed.
quint16 FreePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}
} // namespace

namespace Provisioning
{
QString MarkerPath(const QString& root)
{
    return root + QStringLiteral("/sim/provisioned");
}

// Needs a client that already has factory access, which Provision obtains first. It stops at the
// first step that fails and returns its text.
QString MakeSliderReferences(ZelTestClient& client, const QString& controlSocket,
                             const std::function<void(const QString&)>& say)
{
    const auto step = [&say](const QString& what)
    {
        if (say)
            say(what);
    };
    // The boot's factory learn is an operation: the camera waits for its end.
    QElapsedTimer timer;
    timer.start();
    // Only the answer 0x11 keeps the loop going. Any other one, even a lost connection, leaves it,
    // and the next command then reports the trouble.
    while (Ask(client, QStringLiteral("SLIDER GET CALPSNR")) == QLatin1String("SLIDER 0x11"))
    {
        if (timer.elapsed() > OPERATION_MS)
            return QStringLiteral("the boot's factory learn did not end");
        QThread::msleep(50);
    }
    QString error;
    for (const char* lamp : {"1", "2", "3"})
        if (!(error = Expect(client, QStringLiteral("PARAM SET PREVIEWILLUMINTENSITYWHITE%1 100").arg(lamp),
                             QStringLiteral("PARAM 0x00")))
                 .isEmpty())
            return error;
    // The value comes back with four decimals and is compared as text, so 0.04 has to be expected
    // as 0.0400.
    if (!(error = Expect(client, QStringLiteral("CAMERA SET PREVIEWEXPOSURE 0.04"),
                         QStringLiteral("CAMERA 0x00 0.0400")))
             .isEmpty())
        return error;
    step(QStringLiteral("the camera's regions, the trap under the measuring port"));
    // The || stops at the first text that is not empty: the calibration is not started under a
    // scene that could not be set, and error keeps the first cause.
    if (!(error = Scene(controlSocket, "MEAS")).isEmpty() ||
        !(error = Run(client, QStringLiteral("CAMERA CALIBRATE ROI"))).isEmpty())
        return error;
    // Both references are taken with the slider at CAL, so the scene changes once, after the
    // regions and before the loop.
    if (!(error = Scene(controlSocket, "CAL")).isEmpty())
        return error;
    for (const char* reference : {"SLIDERCAL", "SLIDERMEAS"})
    {
        step(QStringLiteral("the slider's reference %1").arg(QLatin1String(reference)));
        if (!(error = Run(client, QStringLiteral("CAMERA CALIBRATE ") + reference)).isEmpty())
            return error;
    }
    return QString();
}

QString Provision(const QString& root, const QString& firmware,
                  const std::function<void(const QString&)>& say)
{
    const auto step = [&say](const QString& what)
    {
        if (say)
            say(what);
    };
    step(QStringLiteral("the simulated factory's cubes and values"));
    // Written before the unit starts, since the firmware is given this root through ZEL_ROOT.
    QString error = SimProvision::WriteFactoryData(root);
    if (!error.isEmpty())
        return error;

    const quint16 port = FreePort();
    if (port == 0)
        return QStringLiteral("no free TCP port");
    step(QStringLiteral("starting the unit (%1)").arg(firmware));
    QProcess unit;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZEL_ROOT"), root);
    env.insert(QStringLiteral("ZEL_PLATFORM"), QStringLiteral("sim"));
    env.insert(QStringLiteral("ZEL_TCP_PORT"), QString::number(port));
    unit.setProcessEnvironment(env);
    unit.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    unit.setStandardOutputFile(QProcess::nullDevice());
    unit.start(firmware, QStringList());
    if (!unit.waitForStarted(10000))
        return QStringLiteral("cannot start %1: %2").arg(firmware, unit.errorString());

    ZelTestClient client;
    QElapsedTimer timer;
    timer.start();
    // The port opens only some time into the boot, so refused connections are normal and are tried
    // again. A process that has already ended stops the loop at once instead of using up BOOT_MS.
    while (!client.Connect(QStringLiteral("127.0.0.1"), port, 1000))
    {
        if (unit.state() == QProcess::NotRunning || timer.elapsed() > BOOT_MS)
        {
            unit.kill();
            unit.waitForFinished(5000);
            return QStringLiteral("the unit did not answer on port %1").arg(port);
        }
        QThread::msleep(200);
    }
    // The camera's settings ask for factory access: the factory's password from the unit's own secrets file.
    const QString password = QSettings(root + QStringLiteral("/secrets.ini"), QSettings::IniFormat)
                                 .value(QStringLiteral("FACTORY_PASSWORD"))
                                 .toString();
    if (Ask(client, QStringLiteral("ACCESS SET level factory ") + password) != QLatin1String("ACCESS 0x00"))
        error =
            QStringLiteral("the unit refused factory access with the password of %1/secrets.ini").arg(root);
    else
        error = MakeSliderReferences(client, root + QStringLiteral("/sim/control.sock"), say);
    // Reached with or without an error, so the unit is stopped in both cases. A failure to stop is
    // reported only if nothing went wrong before, which keeps the first cause.
    client.Disconnect();
    unit.terminate();
    if (!unit.waitForFinished(30000))
    {
        unit.kill();
        unit.waitForFinished(5000);
        if (error.isEmpty())
            error = QStringLiteral("the unit did not stop");
    }
    if (!error.isEmpty())
        return error;
    // QSaveFile puts the file in place only at commit, so a failed write leaves no half-written
    // marker.
    QSaveFile marker(MarkerPath(root));
    if (!marker.open(QIODevice::WriteOnly) || marker.write("provisioned\n") < 0 || !marker.commit())
        return QStringLiteral("cannot write %1").arg(MarkerPath(root));
    return QString();
}
} // namespace Provisioning
