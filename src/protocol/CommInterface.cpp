/*
 * Turns a transport's byte stream into commands and sends the answers back as frames. OnReadyRead
 * moves one slice into the receive buffer, ScanReceived lets the scanner take frames from it, and
 * each payload leaves as a Command signal stamped with the source's id. The answer returns to
 * OnResponse, which compares that id before WriteResponse frames it. Bytes outside valid frames
 * are counted on the way, and enough of them closes the connection where the transport can do so.
 * Scanner, buffer and counters carry over between turns, so a frame may arrive in pieces.
 */
#include "CommInterface.h"

#include "base/InstrumentHelpers.h"

#include <QtEndian>

#include <cstring>
#include <exception>

namespace
{
QString StatusHex(STATUS_T status)
{
    return QString::number(status, 16).toUpper().rightJustified(2, QLatin1Char('0'));
}
} // namespace

CommInterface::CommInterface(QObject* parent) : XObject(parent)
{
    connect(this, &CommInterface::ReadyRead, this, &CommInterface::OnReadyRead);
}

int64_t CommInterface::GetMaxReceiveSize()
{
    const int64_t transfer = GetMaxTransferSize();
    return transfer < MAX_RECEIVE_FRAME_SIZE ? transfer : MAX_RECEIVE_FRAME_SIZE;
}

void CommInterface::ReceiveBuffer::Append(const QByteArray& bytes)
{
    // With nothing left unread the chunk replaces the buffer, which shares its data instead of
    // copying it.
    if (m_Offset == m_Bytes.size())
    {
        m_Bytes = bytes;
        m_Offset = 0;
        return;
    }
    m_Bytes.append(bytes);
}

QByteArray CommInterface::ReceiveBuffer::Read(int64_t n)
{
    const int take = int(qBound<int64_t>(0, n, BytesAvailable()));
    QByteArray out = m_Bytes.mid(m_Offset, take);
    m_Offset += take;
    m_Consumed += take;
    Compact();
    return out;
}

bool CommInterface::ReceiveBuffer::SkipToStartByte()
{
    const char* begin = m_Bytes.constData() + m_Offset;
    const size_t left = size_t(m_Bytes.size() - m_Offset);
    const void* found = left > 0 ? std::memchr(begin, BCP_START_BYTE, left) : nullptr;
    // The start byte is dropped along with what precedes it: 00 00 7E skips 3. Without a start
    // byte everything unread goes.
    const int skip = found ? int(static_cast<const char*>(found) - begin) + 1 : int(left);
    m_Offset += skip;
    m_Consumed += skip;
    Compact();
    return found != nullptr;
}

bool CommInterface::ReceiveBuffer::ReadLength(uint32_t* length)
{
    if (BytesAvailable() < 4)
        return false;
    const uchar* p = reinterpret_cast<const uchar*>(m_Bytes.constData()) + m_Offset;
    *length = qFromBigEndian<quint32>(p);
    m_Offset += 4;
    m_Consumed += 4;
    Compact();
    return true;
}

// Leaves m_Consumed alone: ScanReceived subtracts two readings of it, and a read in between may
// empty the buffer and end up here.
void CommInterface::ReceiveBuffer::Clear()
{
    m_Bytes = QByteArray();
    m_Offset = 0;
}

void CommInterface::ReceiveBuffer::Compact()
{
    // Scanned bytes are dropped in bulk; an emptied buffer gives its memory back,
    // so a large frame's bytes are not kept once it has been handled.
    if (m_Offset == m_Bytes.size())
        Clear();
    else if (m_Offset > RECEIVE_SLICE && m_Offset > m_Bytes.size() / 2)
    {
        // Moves the unread rest to the front. As more than half the buffer has been read by now,
        // fewer bytes are moved than dropped.
        m_Bytes.remove(0, m_Offset);
        m_Offset = 0;
    }
}

void CommInterface::ResetScanner()
{
    // m_GarbageSinceLog is kept, so bytes skipped before the reset still reach the log.
    m_Scanner.Reset();
    m_Received.Clear();
    m_GarbageSinceFrame = 0;
    m_TooBigAnswered = false;
}

void CommInterface::OnReadyRead()
{
    if (m_Closing)
        return;
    try
    {
        m_Received.Append(Read(RECEIVE_SLICE));
    }
    catch (STATUS_T status)
    {
        Error(QStringLiteral("Error: 0x%1").arg(StatusHex(status)), status, this);
        return;
    }
    ScanReceived();
    // What is left waits for this source's next turn, after the other sources' events.
    if (!m_Closing && !m_ContinuePosted && BytesAvailable() > 0)
    {
        // At most one continuation is queued at a time; further ReadyRead signals before it runs
        // add no second one.
        m_ContinuePosted = true;
        QMetaObject::invokeMethod(
            this,
            [this]
            {
                m_ContinuePosted = false;
                OnReadyRead();
            },
            Qt::QueuedConnection);
    }
}

void CommInterface::ScanReceived()
{
    // Every complete frame already received is handled now: a second command in
    // the same chunk must not wait for bytes that may never come.
    const int64_t limit = GetMaxReceiveSize();
    for (;;)
    {
        FrameScanner::eScanResult result = FrameScanner::eScanNeedMore;
        QByteArray payload;
        const int64_t before = m_Received.Consumed();
        // Start and length bytes held from an earlier call count as garbage only once their frame
        // fails. Three stray bytes and a start byte give 4 + 0 - 1 = 3; if the 4 length bytes then
        // prove too large, 4 + 1 - 0 = 5 more are added.
        const int64_t startedBefore = FrameBytesHeld();
        try
        {
            result = m_Scanner.Next(m_Received, limit, &payload);
            if (result != FrameScanner::eScanFrame)
            {
                // Bytes taken for a frame still being received are not garbage.
                const int64_t garbage = m_Received.Consumed() - before + startedBefore - FrameBytesHeld();
                m_GarbageSinceFrame += garbage;
                m_GarbageSinceLog += garbage;
                // Past the limit the check runs in mid-buffer too, so a closing source does not
                // scan the rest. If the transport cannot close, m_CanClose turns false and
                // scanning goes on.
                if (result == FrameScanner::eScanNeedMore ||
                    (m_GarbageSinceFrame >= GARBAGE_CLOSE_LIMIT && m_CanClose))
                {
                    CheckGarbage();
                    if (result == FrameScanner::eScanNeedMore || m_Closing)
                        return;
                }
                if (result == FrameScanner::eScanOversize && !m_TooBigAnswered)
                {
                    // The host learns at once instead of waiting for its own time-out.
                    m_TooBigAnswered = true;
                    SCP tooBig;
                    tooBig.Respond(STATUS_SCP_PACKET_TOO_BIG, false);
                    WriteResponse(tooBig);
                }
                continue;
            }
            m_GarbageSinceFrame = 0;
            m_TooBigAnswered = false;
            CommandData data;
            data.m_EntityID = m_MyEntityID;
            data.m_ConnectionID = GetConnectionType();
            data.m_SCP.SetFullSCP(payload);
            data.m_SCP.SetCommConnection(GetConnectionType());
            emit Command(data);
        }
        catch (STATUS_T status)
        {
            Error(QStringLiteral("Error: 0x%1").arg(StatusHex(status)), status, this);
            // The loop then continues with the bytes behind the failed frame, whose own bytes the
            // scanner has already taken.
            m_Scanner.Reset();
        }
        catch (const std::exception& e)
        {
            Error(QStringLiteral("Exception: %1").arg(QString::fromUtf8(e.what())), STATUS_CPP_EXCEPTION,
                  this);
            m_Scanner.Reset();
        }
        catch (...)
        {
            Error("Unknown C++ Failure", STATUS_CPP_EXCEPTION, this);
            m_Scanner.Reset();
        }
    }
}

// The payload stays in the buffer until it is complete with its stop byte, so a frame in progress
// never holds more than 5 bytes.
int64_t CommInterface::FrameBytesHeld() const
{
    switch (m_Scanner.State())
    {
    case FrameScanner::eScanStateSeekLength:
        return 1;
    case FrameScanner::eScanStateSeekStopBit:
        return 1 + 4;
    default:
        return 0;
    }
}

void CommInterface::CheckGarbage()
{
    if (m_GarbageSinceLog <= 0)
        return;
    // Within a second of the last line the count just keeps growing, and a later call reports the
    // sum.
    if (!m_GarbageLogTimer.isValid() || m_GarbageLogTimer.elapsed() >= 1000)
    {
        Debug(QStringLiteral("%1 bytes without a valid frame skipped").arg(m_GarbageSinceLog), WARN_INT);
        m_GarbageSinceLog = 0;
        m_GarbageLogTimer.start();
    }
    if (m_GarbageSinceFrame >= GARBAGE_CLOSE_LIMIT && m_CanClose && !m_Closing)
    {
        m_Closing = CloseConnection();
        // A refused close is remembered here, so it is not tried again for every further piece of
        // garbage.
        m_CanClose = m_Closing;
        if (m_Closing)
            Debug(QStringLiteral("Connection closed after %1 bytes without a valid frame")
                      .arg(m_GarbageSinceFrame),
                  WARN_INT);
    }
}

CommInterface::~CommInterface()
{
    if (m_Routed)
        ResponseRouter::Instance().Remove(m_MyEntityID);
}

void CommInterface::LeaveRouting()
{
    // Set as well as leaving the router, because a response already queued to this object would
    // still reach OnResponse.
    m_Gone = true;
    if (m_Routed)
        ResponseRouter::Instance().Remove(m_MyEntityID);
    m_Routed = false;
}

void CommInterface::RenewEntityID()
{
    // The router's entry is removed under the old id before that id is overwritten. Answers to the
    // former peer then fail the comparison in OnResponse.
    if (m_Routed)
        ResponseRouter::Instance().Remove(m_MyEntityID);
    m_MyEntityID = QUuid::createUuid();
    if (m_Routed)
        ResponseRouter::Instance().Add(m_MyEntityID, this);
}

void CommInterface::OnResponse(ResponseData response)
{
    if (!m_Gone && response.m_EntityID == m_MyEntityID)
    {
        WriteResponse(response.m_SCP);
        if (response.m_QuitAfterAnswer)
            FlushWrites();
    }
    // Requested only now, so the answer is on its way before the shutdown
    // stops this transport; a host that has gone does not keep the process.
    if (response.m_QuitAfterAnswer)
        ExitProgram(0);
}

void CommInterface::WriteResponse(const SCP& packet)
{
    try
    {
        QByteArray frame = WrapBCPSCP(packet);
        AppendBCPPad(frame);
        // The pad byte counts towards the limit. An answer that is too long is replaced by the
        // same packet without its binary part, carrying the transport's error status.
        if (frame.size() > GetMaxTransferSize())
        {
            SCP replacement = packet;
            replacement.ClearBinary();
            replacement.Respond(GetInterfaceError(), false);
            frame = WrapBCPSCP(replacement);
        }
        // Thrown only to reach the handler below: failures are reported there and do not leave
        // this method, which also runs inside the scan loop.
        if (Write(frame) == -1)
            throw GetInterfaceError();
    }
    catch (STATUS_T status)
    {
        Error(QStringLiteral("Error: 0x%1").arg(StatusHex(status)), status, this);
    }
    catch (const std::exception& e)
    {
        Error(QStringLiteral("Exception: %1").arg(QString::fromUtf8(e.what())), STATUS_CPP_EXCEPTION, this);
    }
    catch (...)
    {
        Error("Unknown C++ Failure", STATUS_CPP_EXCEPTION, this);
    }
}
