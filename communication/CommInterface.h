#pragma once

// Common base of the byte-stream command sources (USB function, TCP
// connections): scans incoming bytes for frames, emits each command, and
// frames and writes the responses addressed to this source.

#include "EventDefs.h"
#include "FrameScanner.h"
#include "core/XObject.h"

#include <QByteArray>
#include <cstdint>

// The largest frame a source takes in: one data packet of the largest transfer
// size (10000000 bytes) and its command text. A corrupt or hostile length above
// it is refused instead of being waited for.
constexpr int64_t MAX_RECEIVE_FRAME_SIZE = 10000000 + 4096;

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

    // Connects Command to the dispatcher's OnCommand(CommandData) and its
    // Response(ResponseData) to OnResponse; automatic, so queued across threads.
    // A template so that both ends are checked by the compiler where the
    // dispatcher is known, without this layer knowing it.
    template <typename Dispatcher> void ConnectDispatcher(Dispatcher* dispatcher)
    {
        connect(this, &CommInterface::Command, dispatcher, &Dispatcher::OnCommand);
        connect(dispatcher, &Dispatcher::Response, this, &CommInterface::OnResponse);
    }

    FrameScanner::eScanState ScanState() const { return m_Scanner.State(); }

signals:
    void Command(CommandData data);
    void ReadyRead();

public slots:
    void OnReadyRead();
    void OnResponse(ResponseData response);

protected:
    // Forgets a half-received frame (a transport whose peer has changed).
    void ResetScanner() { m_Scanner.Reset(); }

private:
    void LogFailure(const char* what);

    FrameScanner m_Scanner;
};
