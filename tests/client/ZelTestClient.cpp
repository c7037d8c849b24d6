/*
 * A blocking client for the instrument's framed commands that needs no event loop. Send wraps the
 * text and an optional binary part into a frame, pushes it out and then reads one answer; SendRaw
 * and ReadAnswer do the halves separately, for several frames in one write or damaged ones.
 * Answers carry nothing that ties them to a command here, so they must be read in the order they
 * arrive. A false result leaves its reason in m_Error.
 */
#include "ZelTestClient.h"

#include "communication/BCP.h"

#include <QElapsedTimer>

namespace
{
// Answers may be far larger than commands (full frames, colour images); the
// bound only keeps a corrupt length from making the client wait forever.
constexpr int64_t MAX_ANSWER_FRAME_SIZE = int64_t(1) << 30;
} // namespace

ZelTestClient::ZelTestClient() = default;

bool ZelTestClient::Connect(const QString& host, quint16 port, int timeoutMs)
{
    // Drops what the scanner still holds from an earlier connection, which would otherwise be
    // taken for the start of the new stream.
    m_Scanner.Reset();
    m_Socket.connectToHost(host, port);
    if (!m_Socket.waitForConnected(timeoutMs))
    {
        m_Error =
            QStringLiteral("cannot connect to %1:%2: %3").arg(host).arg(port).arg(m_Socket.errorString());
        return false;
    }
    return true;
}

void ZelTestClient::Disconnect()
{
    m_Socket.disconnectFromHost();
    if (m_Socket.state() != QAbstractSocket::UnconnectedState)
        m_Socket.waitForDisconnected(2000);
    m_Scanner.Reset();
}

bool ZelTestClient::IsConnected() const
{
    return m_Socket.state() == QAbstractSocket::ConnectedState;
}

// " |" separates the text from the raw bytes. Without a binary part it is left out, so the payload
// is the text alone.
QByteArray ZelTestClient::ComposeCommand(const QString& text, const QByteArray& binary)
{
    QByteArray payload = text.toUtf8();
    if (!binary.isEmpty())
    {
        payload += " |";
        payload += binary;
    }
    return payload;
}

QString ZelTestClient::AnswerText(const SCP& answer)
{
    // Works on a copy, so the caller's answer keeps its binary part; only its size is shown.
    SCP textOnly = answer;
    textOnly.ClearBinary();
    textOnly.DoNotEncrypt();
    QString line = QString::fromUtf8(textOnly.GetFullSCP());
    if (answer.HasBinary())
        line += QStringLiteral(" |<%1 bytes>").arg(answer.GetBinary().size());
    return line;
}

bool ZelTestClient::Send(const QString& text, SCP* answer, int timeoutMs)
{
    return Send(text, QByteArray(), answer, timeoutMs);
}

bool ZelTestClient::Send(const QString& text, const QByteArray& binary, SCP* answer, int timeoutMs)
{
    return SendRaw(WrapBCP(ComposeCommand(text, binary))) && ReadAnswer(answer, timeoutMs);
}

bool ZelTestClient::SendRaw(const QByteArray& bytes)
{
    if (m_Socket.write(bytes) != bytes.size())
    {
        m_Error = QStringLiteral("write failed: %1").arg(m_Socket.errorString());
        return false;
    }
    // write only queues the bytes. Without an event loop they leave during these waits, so the
    // loop runs until the queue is empty.
    while (m_Socket.bytesToWrite() > 0)
    {
        if (!m_Socket.waitForBytesWritten(10000))
        {
            m_Error = QStringLiteral("write failed: %1").arg(m_Socket.errorString());
            return false;
        }
    }
    return true;
}

bool ZelTestClient::ReadAnswer(SCP* answer, int timeoutMs)
{
    QByteArray payload;
    if (!ReadAnswerPayload(&payload, timeoutMs))
        return false;
    try
    {
        // SetFullSCP throws a STATUS_T on a payload it cannot read; it is caught here so that
        // callers see only false and the text.
        answer->SetFullSCP(payload);
    }
    catch (STATUS_T status)
    {
        m_Error = QStringLiteral("answer not readable, status 0x%1").arg(status, 2, 16, QLatin1Char('0'));
        return false;
    }
    return true;
}

bool ZelTestClient::ReadAnswerPayload(QByteArray* payload, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    for (;;)
    {
        const FrameScanner::eScanResult result = m_Scanner.Next(*this, MAX_ANSWER_FRAME_SIZE, payload);
        if (result == FrameScanner::eScanFrame)
            return true;
        // Neither a frame nor a call for more bytes: scan again at once, since the next frame may
        // already be buffered and waiting could then time out.
        if (result != FrameScanner::eScanNeedMore)
            continue;
        // The timeout covers the whole answer and not each wait: with 1000 ms and 600 gone, the
        // next wait lasts at most 400.
        const qint64 left = timeoutMs - timer.elapsed();
        if (left <= 0 || !m_Socket.waitForReadyRead(int(left)))
        {
            m_Error = m_Socket.state() == QAbstractSocket::ConnectedState
                          ? QStringLiteral("no answer within %1 ms").arg(timeoutMs)
                          : QStringLiteral("connection closed: %1").arg(m_Socket.errorString());
            return false;
        }
    }
}
