#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QLocalSocket>
#include <QString>

// A client of the simulated board's control socket: one JSON request a line,
// one JSON answer a line.
class ControlClient
{
public:
    explicit ControlClient(const QString& socketPath);

    bool Connected() const { return m_Socket.state() == QLocalSocket::ConnectedState; }
    // The answer to one request line; an empty object when none comes in time.
    QJsonObject Ask(const QByteArray& line);
    // One request on a connection of its own.
    static QJsonObject AskOnce(const QString& socketPath, const QByteArray& line);
    // The socket of the board a firmware process runs on its installation root.
    static QString SocketPath(const QString& root);

private:
    QLocalSocket m_Socket;
};
