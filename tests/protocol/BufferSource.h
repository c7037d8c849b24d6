/*
 * Stands in for a transport, so that tests decide which bytes arrive together. Feed() queues bytes
 * and signals ReadyRead, the base class fetches them through Read() and emits Command, and the
 * constructor's connection collects the results. Frames going out end up in written, unless
 * failWrites makes Write() report -1.
 */
#pragma once

// A command source over an in-memory byte buffer: each Feed() is one arrival
// of bytes; written frames and emitted commands are collected.

#include "protocol/CommInterface.h"

#include <QList>

class BufferSource : public CommInterface
{
    Q_OBJECT

public:
    explicit BufferSource(int32_t maxTransfer = 2147483647) : m_MaxTransfer(maxTransfer)
    {
        connect(this, &CommInterface::Command, this, [this](const CommandData& d) { commands.append(d); });
    }

    void Feed(const QByteArray& bytes)
    {
        m_Rx += bytes;
        emit ReadyRead();
    }

    void Init() override {}
    int64_t BytesAvailable() override { return m_Rx.size() - m_Pos; }
    QByteArray Read(int64_t n) override
    {
        const int64_t take = qMin<int64_t>(n, BytesAvailable());
        const QByteArray out = m_Rx.mid(int(m_Pos), int(take));
        m_Pos += take;
        // Until everything has been read, m_Pos marks the first unread byte, so a read need not
        // shift the rest of the buffer.
        if (m_Pos == m_Rx.size())
        {
            m_Rx.clear();
            m_Pos = 0;
        }
        return out;
    }
    int64_t Write(const QByteArray& bytes) override
    {
        if (failWrites)
            return -1;
        written.append(bytes);
        return bytes.size();
    }
    STATUS_T GetInterfaceError() override { return STATUS_TCP_WRITE_ERROR; }
    int32_t GetMaxTransferSize() override { return m_MaxTransfer; }
    eCommConnection GetConnectionType() override { return eCommConnectionTCP; }

    QList<CommandData> commands;
    QList<QByteArray> written;
    bool failWrites = false;

private:
    QByteArray m_Rx;
    int64_t m_Pos = 0;
    int32_t m_MaxTransfer;
};
