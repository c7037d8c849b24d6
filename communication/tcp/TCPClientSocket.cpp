/*
 * Carries the command stream over one accepted TCP connection. The constructor only stores the
 * descriptor; Init gives it to the socket and joins readyRead to the base class's ReadyRead, so
 * Init has to run before any data can flow. On disconnect the object announces SourceGone and
 * removes itself.
 */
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
    // OnResponse takes -1 as a failed write and reports it.
    if (m_Socket.state() != QAbstractSocket::ConnectedState)
        return -1;
    return m_Socket.write(bytes);
}

void TCPClientSocket::OnDisconnected()
{
    Debug(QStringLiteral("TCPClientSocket disconnected"), INFO_INT);
    emit SourceGone(m_MyEntityID);
    // Deletion is deferred because this slot runs inside a signal of m_Socket, a member of this
    // object.
    deleteLater();
}
