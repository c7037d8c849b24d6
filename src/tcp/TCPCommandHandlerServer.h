#pragma once

// The TCP server of the command port: every accepted connection becomes a
// command source of its own.

#include <QTcpServer>

class TCPCommandHandlerServer : public QTcpServer
{
    Q_OBJECT

public:
    explicit TCPCommandHandlerServer(QObject* parent = nullptr);

    // 60001, or ZEL_TCP_PORT when it holds a port number.
    static quint16 CommandPort();

protected:
    void incomingConnection(qintptr socketDescriptor) override;
};
