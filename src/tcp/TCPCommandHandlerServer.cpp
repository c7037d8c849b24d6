#include "TCPCommandHandlerServer.h"

#include "TCPClientSocket.h"
#include "base/Debug.h"
#include "dispatcher/CommandHandler.h"

#include <QFile>

#include <sys/socket.h>

namespace
{
// The kernel's largest listen queue; a larger request is cut to it anyway.
int LargestBacklog()
{
    QFile f(QStringLiteral("/proc/sys/net/core/somaxconn"));
    bool ok = false;
    const int value = f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toInt(&ok) : 0;
    return ok && value > 0 ? value : SOMAXCONN;
}
} // namespace

TCPCommandHandlerServer::TCPCommandHandlerServer(QObject* parent) : QTcpServer(parent)
{
    // Every address, IPv4 and IPv6. A port that cannot be opened leaves the
    // instrument without TCP; the USB function is not affected.
    if (!listen(QHostAddress::Any, CommandPort()))
        DebugLog(QStringLiteral("TCP port %1 not opened: %2").arg(CommandPort()).arg(errorString()), this,
                 false, WARN_INT);
    // Qt listens with a queue of 50: hosts connecting at the same moment would
    // be reset by the kernel. Listening again on the socket only widens it.
    else if (::listen(int(socketDescriptor()), LargestBacklog()) != 0)
        DebugLog(QStringLiteral("TCP listen queue not widened: %1").arg(qt_error_string(errno)), this, false,
                 WARN_INT);
    DebugLog("TCP Command Handler Init Complete", this, false, DEBUG_INT);
}

quint16 TCPCommandHandlerServer::CommandPort()
{
    bool ok = false;
    const uint port = qEnvironmentVariable("ZEL_TCP_PORT").toUInt(&ok);
    return ok && port > 0 && port <= 65535 ? static_cast<quint16>(port) : 60001;
}

void TCPCommandHandlerServer::incomingConnection(qintptr socketDescriptor)
{
    auto* source = new TCPClientSocket(socketDescriptor, this);
    CommandHandler* dispatcher = CommandHandler::Instance();
    source->ConnectDispatcher(dispatcher);
    connect(source, &TCPClientSocket::SourceGone, dispatcher, &CommandHandler::OnSourceGone);
    source->Init();
}
