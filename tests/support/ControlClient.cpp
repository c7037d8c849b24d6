/*
 * Sends one request line over a local socket and blocks for a whole answer line, so a caller needs
 * no event loop.
 */
#include "support/ControlClient.h"

#include <QJsonDocument>

ControlClient::ControlClient(const QString& socketPath)
{
    m_Socket.connectToServer(socketPath);
    m_Socket.waitForConnected(5000);
}

QJsonObject ControlClient::Ask(const QByteArray& line)
{
    m_Socket.write(line + '\n');
    m_Socket.flush();
    // An answer may come in pieces; the 5 s limit starts afresh with each piece.
    while (!m_Socket.canReadLine())
        if (!m_Socket.waitForReadyRead(5000))
            return QJsonObject();
    return QJsonDocument::fromJson(m_Socket.readLine()).object();
}

QJsonObject ControlClient::AskOnce(const QString& socketPath, const QByteArray& line)
{
    ControlClient client(socketPath);
    return client.Connected() ? client.Ask(line) : QJsonObject();
}

QString ControlClient::SocketPath(const QString& root)
{
    return root + QStringLiteral("/sim/control.sock");
}
