#pragma once

// Downloads of volume files in packets, one transfer per command source. The
// "!" request freezes the file's size, the packet size and the volume; each
// later request reads only its own chunk, so a file or a parameter that
// changes mid-download never shifts the offsets.

#include "FileNames.h"
#include "Instrument.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>
#include <QUuid>

#include <cstdint>

class PacketDownload
{
public:
    // "MAXRECEIVEBYTESTCP" on a TCP connection, "MAXRECEIVEBYTES" on the others.
    static uint32_t PacketSizeFor(eCommConnection connection);

    // Sets the source's download up (replacing any other of that source). The
    // file must exist: STATUS_FILE_PATH_INVALID otherwise.
    void Start(const QUuid& source, FileVolume volume, const QString& fileName, uint32_t packetSize);
    // The next packet of the source's download and the count of packets still to
    // come after it. STATUS_FILE_SEQUENCE_ERROR when the source has no download of
    // that file or all its packets were sent; STATUS_FILE_READ_FAIL when the file no
    // longer holds the packet's bytes. A failure leaves the transfer as it was.
    int32_t Next(const QUuid& source, FileVolume volume, const QString& fileName, QByteArray* packet);
    // Drops the state of a source that has gone.
    void Forget(const QUuid& source);

private:
    struct State
    {
        FileVolume m_Volume = fvUSER;
        QString m_FileName;
        uint64_t m_Size = 0;
        uint32_t m_PacketSize = 1;
        int64_t m_Count = 0;
        int64_t m_Remaining = -1;
    };

    QMutex m_Lock;
    QHash<QUuid, State> m_States;
};
