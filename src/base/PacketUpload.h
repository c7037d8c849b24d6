#pragma once

// Uploads in packets, one transfer per command source. The packets count down
// to 0 and go into a hidden temporary file beside the target; the last one
// renames it into place, so an interrupted or refused upload never leaves a
// partial file under the target's name and the previous file stays whole.

#include <QByteArray>
#include <QFileDevice>
#include <QHash>
#include <QMutex>
#include <QString>
#include <QUuid>

#include <cstdint>

class PacketUpload
{
public:
    // One packet. `key` names the transfer (a packet without "!" must carry the
    // key of the source's transfer in progress), `remaining` the packets still
    // to come after this one. A first packet replaces the source's transfer; a
    // negative count there is STATUS_BAD_CMD_ARG. A later packet that does not
    // count down by one, or has another key, is STATUS_FILE_SEQUENCE_ERROR and
    // changes nothing. A failed write drops the transfer (STATUS_FILE_WRITE_FAIL).
    // Returns true when this packet completed the file at `targetPath`.
    bool Accept(const QUuid& source, const QString& key, const QString& targetPath, int32_t remaining,
                bool first, const QByteArray& payload, QFileDevice::Permissions permission);
    // Drops the source's transfer and its temporary file.
    void Forget(const QUuid& source);

private:
    struct State
    {
        QString m_Key;
        QString m_TargetPath;
        QString m_TempPath;
        int32_t m_Remaining = 0;
    };

    static void RemoveTemp(const State& state);

    QMutex m_Lock;
    QHash<QUuid, State> m_States;
};
