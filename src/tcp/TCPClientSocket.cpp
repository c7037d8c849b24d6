#include "TCPClientSocket.h"

#include <QHostAddress>

TCPClientSocket::TCPClientSocket(qintptr socketDescriptor, QObject* parent)
    : CommInterface(parent), m_Socket(this), m_SocketID(socketDescriptor)
{
}

void TCPClientSocket::Init()
{
    m_Socket.setSocketDescriptor(m_SocketID, QAbstractSocket::ConnectedState, QIODevice::ReadWrite);
    m_Socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Bytes are taken from the kernel only as fast as they are scanned: a peer
    // that floods the connection is held back by TCP itself, not buffered here.
    m_Socket.setReadBufferSize(4 * RECEIVE_SLICE);
    connect(&m_Socket, &QTcpSocket::readyRead, this, &CommInterface::ReadyRead);
    connect(&m_Socket, &QTcpSocket::disconnected, this, &TCPClientSocket::OnDisconnected);
    Debug(QStringLiteral("TCPCommandSocket connected.  IP = %1, Port = %2")
              .arg(m_Socket.peerAddress().toString())
              .arg(m_Socket.peerPort()),
          INFO_INT);
}

int64_t TCPClientSocket::BytesAvailable()
{
    return m_Socket.bytesAvailable();
}

QByteArray TCPClientSocket::Read(int64_t n)
{
    return m_Socket.read(n);
}

int64_t TCPClientSocket::Write(const QByteArray& bytes)
{
    // The peer has closed and the socket has noticed before its signal came:
    // the answer has no one to go to and is dropped without a trace.
    if (m_Socket.state() != QAbstractSocket::ConnectedState)
    {
        OnDisconnected();
        return bytes.size();
    }
    return m_Socket.write(bytes);
}

void TCPClientSocket::FlushWrites()
{
    // The socket writes on its next turn of the event loop, which a shutdown may not give it.
    m_Socket.flush();
    if (m_Socket.bytesToWrite() > 0)
        m_Socket.waitForBytesWritten(1000);
}

bool TCPClientSocket::CloseConnection()
{
    m_Socket.abort();
    OnDisconnected();
    return true;
}

void TCPClientSocket::OnDisconnected()
{
    if (m_Disconnected)
        return;
    m_Disconnected = true;
    LeaveRouting();
    Debug(QStringLiteral("TCPClientSocket disconnected"), INFO_INT);
    emit SourceGone(m_MyEntityID);
    deleteLater();
}
