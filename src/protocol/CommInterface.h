#pragma once

// Common base of the byte-stream command sources (USB function, TCP
// connections): scans incoming bytes for frames, emits each command, and
// frames and writes the responses addressed to this source.

#include "EventDefs.h"
#include "FrameScanner.h"
#include "ResponseRouter.h"
#include "base/XObject.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <cstdint>

// The largest frame a source takes in: one data packet of the largest transfer
// size (10000000 bytes) and its command text. A corrupt or hostile length above
// it is refused instead of being waited for.
constexpr int64_t MAX_RECEIVE_FRAME_SIZE = 10000000 + 4096;
// Bytes taken from the transport per turn, so one busy source cannot hold the
// thread it shares with others.
constexpr int64_t RECEIVE_SLICE = 64 * 1024;
// A source that sends this much without one valid frame is closed where the
// transport can close it.
constexpr int64_t GARBAGE_CLOSE_LIMIT = 1024 * 1024;

class CommInterface : public XObject, public EntityIDProvider
{
    Q_OBJECT

public:
    explicit CommInterface(QObject* parent = nullptr);

    virtual void Init() = 0;
    virtual int64_t BytesAvailable() = 0;
    virtual QByteArray Read(int64_t n) = 0;
    virtual int64_t Write(const QByteArray& bytes) = 0;
    virtual STATUS_T GetInterfaceError() = 0;
    virtual int32_t GetMaxTransferSize() = 0;
    virtual eCommConnection GetConnectionType() = 0;

    // The largest incoming frame: the transfer size, bounded by MAX_RECEIVE_FRAME_SIZE.
    virtual int64_t GetMaxReceiveSize();

    // Connects Command to the dispatcher's OnCommand(CommandData), and routes
    // the dispatcher's Response(ResponseData) of this source's id to OnResponse
    // (queued across threads). A template so that both ends are checked by the
    // compiler where the dispatcher is known, without this layer knowing it.
    template <typename Dispatcher> void ConnectDispatcher(Dispatcher* dispatcher)
    {
        connect(this, &CommInterface::Command, dispatcher, &Dispatcher::OnCommand);
        ResponseRouter::Instance().Attach(dispatcher);
        ResponseRouter::Instance().Add(m_MyEntityID, this);
        m_Routed = true;
    }
    ~CommInterface() override;

    FrameScanner::eScanState ScanState() const { return m_Scanner.State(); }

signals:
    void Command(CommandData data);
    void ReadyRead();

public slots:
    void OnReadyRead();
    void OnResponse(ResponseData response);

protected:
    // Forgets a half-received frame and the bytes behind it (a transport whose
    // peer has changed).
    void ResetScanner();
    // Ends the connection to the peer; false where the transport cannot (USB).
    virtual bool CloseConnection() { return false; }
    // Hands what Write() buffered to the transport now (writes that block already have).
    virtual void FlushWrites() {}
    // The source's peer has gone: responses still on their way are dropped
    // silently, as are those for its id that come later.
    void LeaveRouting();
    // A new peer on the same transport: a new id, and the old one's answers dropped.
    void RenewEntityID();

private:
    // The bytes taken from the transport and not yet scanned.
    class ReceiveBuffer
    {
    public:
        void Append(const QByteArray& bytes);
        int64_t BytesAvailable() const { return m_Bytes.size() - m_Offset; }
        QByteArray Read(int64_t n);
        bool SkipToStartByte();
        bool ReadLength(uint32_t* length);
        void Clear();
        int64_t Consumed() const { return m_Consumed; }

    private:
        void Compact();

        QByteArray m_Bytes;
        int m_Offset = 0;
        int64_t m_Consumed = 0;
    };

    void ScanReceived();
    // The start and length bytes the scanner has taken of a frame in progress.
    int64_t FrameBytesHeld() const;
    // Logs (a line a second at most) and closes after too much garbage.
    void CheckGarbage();
    void WriteResponse(const SCP& packet);

    FrameScanner m_Scanner;
    ReceiveBuffer m_Received;
    bool m_ContinuePosted = false;
    bool m_Closing = false;
    bool m_Routed = false;
    bool m_Gone = false;
    bool m_CanClose = true; // until the transport says it cannot
    // Garbage since the last valid frame, and since the last line about it.
    int64_t m_GarbageSinceFrame = 0;
    int64_t m_GarbageSinceLog = 0;
    QElapsedTimer m_GarbageLogTimer;
    // One too-big answer between valid frames: a stream of bad lengths gets one.
    bool m_TooBigAnswered = false;
};
