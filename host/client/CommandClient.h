#pragma once

// Host-side client of the instrument's TCP command port (or of the simulated
// USB host socket), for zelclient, the provisioning, the suites and the
// benchmarks: frames a command, sends it and reads the answer frame back as a
// packet.

#include "protocol/FrameScanner.h"
#include "protocol/SCP.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <memory>

class CommandClient
{
public:
    CommandClient();

    bool Connect(const QString& host, quint16 port, int timeoutMs = 5000);
    // The simulated USB function's host side: a local stream socket.
    bool ConnectLocal(const QString& path, int timeoutMs = 5000);
    void Disconnect();
    bool IsConnected() const;

    // Sends the command text (and, when given, a blank, "|" and the binary part) in
    // one frame and waits for the next answer frame.
    bool Send(const QString& text, SCP* answer, int timeoutMs = 10000);
    bool Send(const QString& text, const QByteArray& binary, SCP* answer, int timeoutMs = 10000);
    // Writes bytes as they are, for framing tests.
    bool SendRaw(const QByteArray& bytes);
    // The next answer frame's payload, parsed or raw; pad bytes and bad frames are skipped.
    bool ReadAnswer(SCP* answer, int timeoutMs = 10000);
    bool ReadAnswerPayload(QByteArray* payload, int timeoutMs = 10000);

    QString ErrorString() const { return m_Error; }

    // The payload of a command: its text, then " |" and the binary part when there is one.
    static QByteArray ComposeCommand(const QString& text, const QByteArray& binary);
    // An answer as one line of text: its text form, and the size of its binary part.
    static QString AnswerText(const SCP& answer);

    // The byte source the frame scanner reads from.
    int64_t BytesAvailable() { return m_Device ? m_Device->bytesAvailable() : 0; }
    QByteArray Read(int64_t n) { return m_Device ? m_Device->read(n) : QByteArray(); }

private:
    QString DeviceError() const
    {
        return m_Device ? m_Device->errorString() : QStringLiteral("not connected");
    }

    std::unique_ptr<QIODevice> m_Device;
    FrameScanner m_Scanner;
    QString m_Error;
};
