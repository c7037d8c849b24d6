/*
 * Carries commands and answers over one stream device, a TCP or a local socket, with blocking
 * waits, so no event loop is needed. Both connect calls store their socket behind the same
 * QIODevice pointer, and after that sending and reading do not care which kind it is. Send
 * composes the payload, frames it, writes it out and then reads one frame back through the
 * scanner, which pulls its bytes from this object. A call that fails returns false and leaves the
 * reason in the shared error text.
 */
#include "host/client/CommandClient.h"

#include "protocol/BCP.h"

#include <QElapsedTimer>
#include <QLocalSocket>
#include <QTcpSocket>

namespace
{
// Answers may be far larger than commands (full frames, colour images); the
// bound only keeps a corrupt length from making the client wait forever.
constexpr int64_t MAX_ANSWER_FRAME_SIZE = int64_t(1) << 30;
} // namespace

CommandClient::CommandClient() = default;

bool CommandClient::Connect(const QString& host, quint16 port, int timeoutMs)
{
    // The old connection goes first, so after a failed attempt the client has no device at all
    // rather than the previous one.
    Disconnect();
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(host, port);
    if (!socket->waitForConnected(timeoutMs))
    {
        m_Error =
            QStringLiteral("cannot connect to %1:%2: %3").arg(host).arg(port).arg(socket->errorString());
        return false;
    }
    m_Device = std::move(socket);
    return true;
}

bool CommandClient::ConnectLocal(const QString& path, int timeoutMs)
{
    Disconnect();
    auto socket = std::make_unique<QLocalSocket>();
    socket->connectToServer(path);
    if (!socket->waitForConnected(timeoutMs))
    {
        m_Error = QStringLiteral("cannot connect to %1: %2").arg(path, socket->errorString());
        return false;
    }
    m_Device = std::move(socket);
    return true;
}

void CommandClient::Disconnect()
{
    // A null device makes both casts give null, so this may be called when nothing is connected.
    // The wait gives the socket up to 2 s to finish closing before it is destroyed.
    if (auto* tcp = qobject_cast<QTcpSocket*>(m_Device.get()))
    {
        tcp->disconnectFromHost();
        if (tcp->state() != QAbstractSocket::UnconnectedState)
            tcp->waitForDisconnected(2000);
    }
    else if (auto* local = qobject_cast<QLocalSocket*>(m_Device.get()))
    {
        local->disconnectFromServer();
        if (local->state() != QLocalSocket::UnconnectedState)
            local->waitForDisconnected(2000);
    }
    m_Device.reset();
    // The scanner lives as long as the client, so it is reset here to start the next connection's
    // stream afresh.
    m_Scanner.Reset();
}

bool CommandClient::IsConnected() const
{
    // QIODevice has no connection state of its own, hence the cast to each kind of socket.
    if (auto* tcp = qobject_cast<QTcpSocket*>(m_Device.get()))
        return tcp->state() == QAbstractSocket::ConnectedState;
    if (auto* local = qobject_cast<QLocalSocket*>(m_Device.get()))
        return local->state() == QLocalSocket::ConnectedState;
    return false;
}

QByteArray CommandClient::ComposeCommand(const QString& text, const QByteArray& binary)
{
    QByteArray payload = text.toUtf8();
    if (!binary.isEmpty())
    {
        // Text "X" with three binary bytes becomes a six-byte payload: "X", a blank, "|" and the
        // three bytes. Empty binary adds no separator.
        payload += " |";
        payload += binary;
    }
    return payload;
}

QString CommandClient::AnswerText(const SCP& answer)
{
    // The changes are made on a copy, and the size of the binary part is taken from the untouched
    // answer.
    SCP textOnly = answer;
    textOnly.ClearBinary();
    textOnly.DoNotEncrypt();
    QString line = QString::fromUtf8(textOnly.GetFullSCP());
    if (answer.HasBinary())
        line += QStringLiteral(" |<%1 bytes>").arg(answer.GetBinary().size());
    return line;
}

bool CommandClient::Send(const QString& text, SCP* answer, int timeoutMs)
{
    return Send(text, QByteArray(), answer, timeoutMs);
}

bool CommandClient::Send(const QString& text, const QByteArray& binary, SCP* answer, int timeoutMs)
{
    // A failed write ends the call at once, without waiting for an answer.
    return SendRaw(WrapBCP(ComposeCommand(text, binary))) && ReadAnswer(answer, timeoutMs);
}

bool CommandClient::SendRaw(const QByteArray& bytes)
{
    if (!m_Device || m_Device->write(bytes) != bytes.size())
    {
        m_Error = QStringLiteral("write failed: %1").arg(DeviceError());
        return false;
    }
    // write() may only queue the bytes, so they are pushed out here. The 10 s limit holds for each
    // wait, not for the whole transfer.
    while (m_Device->bytesToWrite() > 0)
    {
        if (!m_Device->waitForBytesWritten(10000))
        {
            m_Error = QStringLiteral("write failed: %1").arg(DeviceError());
            return false;
        }
    }
    return true;
}

bool CommandClient::ReadAnswer(SCP* answer, int timeoutMs)
{
    QByteArray payload;
    if (!ReadAnswerPayload(&payload, timeoutMs))
        return false;
    try
    {
        // SetFullSCP reports an unreadable packet by throwing its status, which is turned into an
        // error text here so that callers see only false.
        answer->SetFullSCP(payload);
    }
    catch (STATUS_T status)
    {
        m_Error = QStringLiteral("answer not readable, status 0x%1").arg(status, 2, 16, QLatin1Char('0'));
        return false;
    }
    return true;
}

bool CommandClient::ReadAnswerPayload(QByteArray* payload, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    for (;;)
    {
        // The scanner is asked before the socket is waited on, since bytes that have already
        // arrived may hold a whole frame.
        const FrameScanner::eScanResult result = m_Scanner.Next(*this, MAX_ANSWER_FRAME_SIZE, payload);
        if (result == FrameScanner::eScanFrame)
            return true;
        if (result != FrameScanner::eScanNeedMore)
            continue;
        // One timer covers the whole call, so skipped frames do not extend the limit. Time used up
        // must be caught before the wait, because Qt takes -1 as waiting without limit.
        const qint64 left = timeoutMs - timer.elapsed();
        if (left <= 0 || !m_Device || !m_Device->waitForReadyRead(int(left)))
        {
            m_Error = IsConnected() ? QStringLiteral("no answer within %1 ms").arg(timeoutMs)
                                    : QStringLiteral("connection closed: %1").arg(DeviceError());
            return false;
        }
    }
}
