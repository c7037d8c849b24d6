#pragma once

// One accepted TCP connection: a command source of its own with its own
// entity id, frame scanner and responses.

#include "protocol/CommInterface.h"

#include <QTcpSocket>

class TCPClientSocket : public CommInterface
{
    Q_OBJECT

public:
    TCPClientSocket(qintptr socketDescriptor, QObject* parent);

    void Init() override;
    int64_t BytesAvailable() override;
    QByteArray Read(int64_t n) override;
    int64_t Write(const QByteArray& bytes) override;
    STATUS_T GetInterfaceError() override { return STATUS_TCP_WRITE_ERROR; }
    int32_t GetMaxTransferSize() override { return 2147483647; }
    eCommConnection GetConnectionType() override { return eCommConnectionTCP; }

public slots:
    void OnDisconnected();

protected:
    bool CloseConnection() override;
    void FlushWrites() override;

signals:
    void SourceGone(QUuid entityId);

private:
    QTcpSocket m_Socket;
    qintptr m_SocketID;
    bool m_Disconnected = false;
};
