/*
 * Turns a byte stream into commands and responses into framed bytes. ReadyRead leads to
 * OnReadyRead, which hands this object to the scanner and emits Command for each frame it returns;
 * OnResponse later wraps an answer and writes it. Exceptions thrown on either path are caught in
 * these slots and passed to Error, so they do not travel on into Qt's event loop.
 */
#include "CommInterface.h"

#include <exception>

namespace
{
QString StatusHex(STATUS_T status)
{
    // Pads to two digits but cuts nothing: 10 gives 0A and 300 gives 12C.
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
    // A transport allowing 20000000 bytes is held to 10004096; one with a smaller limit keeps its
    // own.
    return transfer < MAX_RECEIVE_FRAME_SIZE ? transfer : MAX_RECEIVE_FRAME_SIZE;
}

void CommInterface::OnReadyRead()
{
    // Every complete frame already received is handled now: a second command in
    // the same chunk must not wait for bytes that may never come.
    for (;;)
    {
        // Set again on each pass: a throw from Next leaves need more and ends the loop, while a
        // throw after a frame was found lets the loop go on to the next one.
        FrameScanner::eScanResult result = FrameScanner::eScanNeedMore;
        QByteArray payload;
        try
        {
            result = m_Scanner.Next(*this, GetMaxReceiveSize(), &payload);
            if (result == FrameScanner::eScanNeedMore)
                return;
            if (result == FrameScanner::eScanOversize)
            {
                Debug(QStringLiteral("Frame length above %1 bytes refused").arg(GetMaxReceiveSize()),
                      WARN_INT);
                continue;
            }
            if (result != FrameScanner::eScanFrame)
                continue;
            CommandData data;
            // OnResponse accepts only responses that carry this same id.
            data.m_EntityID = m_MyEntityID;
            data.m_ConnectionID = GetConnectionType();
            data.m_SCP.SetFullSCP(payload);
            data.m_SCP.SetCommConnection(GetConnectionType());
            emit Command(data);
        }
        catch (STATUS_T status)
        {
            Error(QStringLiteral("Error: 0x%1").arg(StatusHex(status)), status, this);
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
        // A failure outside the parse (the transport's own read) would repeat: stop here.
        if (result == FrameScanner::eScanNeedMore)
            return;
    }
}

void CommInterface::OnResponse(ResponseData response)
{
    // Every source connected to the dispatcher hears its responses, so those meant for others are
    // dropped here.
    if (response.m_EntityID != m_MyEntityID)
        return;
    try
    {
        QByteArray frame = WrapBCPSCP(response.m_SCP);
        AppendBCPPad(frame);
        // Measured with the padding included. A response that is too large is replaced by one
        // without its binary data and with the interface error as its status.
        if (frame.size() > GetMaxTransferSize())
        {
            SCP replacement = response.m_SCP;
            replacement.ClearBinary();
            replacement.Respond(GetInterfaceError(), false);
            frame = WrapBCPSCP(replacement);
        }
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
