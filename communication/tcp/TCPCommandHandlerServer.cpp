#include "TCPCommandHandlerServer.h"

#include "TCPClientSocket.h"
#include "communication/dispatcher/CommandHandler.h"
#include "core/Debug.h"

TCPCommandHandlerServer::TCPCommandHandlerServer(QObject* parent) : QTcpServer(parent)
{
    // Every address, IPv4 and IPv6. A port that cannot be opened leaves the
    // instrument without TCP; the USB function is not affected.
    if (!listen(QHostAddress::Any, CommandPort()))
        DebugLog(QStringLiteral("TCP port %1 not opened: %2").arg(CommandPort()).arg(errorString()), this,
                 false, WARN_INT);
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
