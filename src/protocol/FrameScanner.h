#pragma once

// The frame scanner's state machine over a byte source that offers
// BytesAvailable() and Read(n). Every command source holds one; the host test
// client reads answers with the same one.

#include "BCP.h"

#include <QByteArray>
#include <QtEndian>
#include <cstdint>

class FrameScanner
{
public:
    enum eScanState
    {
        eScanStateSeekStartBit = 0,
        eScanStateSeekLength = 1,
        eScanStateSeekStopBit = 2,
    };

    enum eScanResult
    {
        eScanNeedMore, // no complete frame left; the state carries over
        eScanFrame,    // one frame's payload taken
        eScanBadStop,  // a frame whose stop byte was wrong, dropped
        eScanOversize, // an announced length above the limit, refused
    };

    eScanState State() const { return m_State; }
    uint32_t PayloadLength() const { return m_PayloadLength; }
    void Reset()
    {
        m_State = eScanStateSeekStartBit;
        m_PayloadLength = 0;
    }

    // Scans up to the end of one frame. A length whose frame would exceed
    // maxFrameSize is refused before anything is waited for or allocated, and
    // scanning resumes at the next start byte. Call again until eScanNeedMore.
    template <class Source> eScanResult Next(Source& source, int64_t maxFrameSize, QByteArray* payload)
    {
        if (m_State == eScanStateSeekStartBit)
        {
            if (!SkipToStartByte(source, 0))
                return eScanNeedMore;
            m_State = eScanStateSeekLength;
        }
        if (m_State == eScanStateSeekLength)
        {
            if (source.BytesAvailable() < 4)
                return eScanNeedMore;
            if (!ReadLength(source, &m_PayloadLength, 0))
            {
                Reset();
                return eScanNeedMore;
            }
            if (int64_t(m_PayloadLength) + BCP_OVERHEAD > maxFrameSize)
            {
                Reset();
                return eScanOversize;
            }
            m_State = eScanStateSeekStopBit;
        }
        // eScanStateSeekStopBit
        if (source.BytesAvailable() <= int64_t(m_PayloadLength))
            return eScanNeedMore;
        *payload = source.Read(m_PayloadLength);
        const QByteArray stop = source.Read(1);
        const bool good =
            payload->size() == int(m_PayloadLength) && stop.size() == 1 && stop.at(0) == BCP_STOP_BYTE;
        Reset();
        if (!good)
        {
            payload->clear();
            return eScanBadStop;
        }
        return eScanFrame;
    }

private:
    // Drops the bytes before the next start byte and the start byte itself;
    // false when none is left. A source that can search its bytes in place
    // offers SkipToStartByte(), so garbage costs no allocation per byte.
    template <class Source>
    static auto SkipToStartByte(Source& source, int) -> decltype(source.SkipToStartByte())
    {
        return source.SkipToStartByte();
    }
    template <class Source> static bool SkipToStartByte(Source& source, long)
    {
        while (source.BytesAvailable() >= 1)
        {
            const QByteArray b = source.Read(1);
            if (b.isEmpty())
                return false;
            if (b.at(0) == BCP_START_BYTE)
                return true;
        }
        return false;
    }

    // The 4 big-endian length bytes; a source that can decode them in place
    // offers ReadLength(uint32_t*).
    template <class Source>
    static auto ReadLength(Source& source, uint32_t* length, int) -> decltype(source.ReadLength(length))
    {
        return source.ReadLength(length);
    }
    template <class Source> static bool ReadLength(Source& source, uint32_t* length, long)
    {
        const QByteArray len = source.Read(4);
        if (len.size() != 4)
            return false;
        *length = qFromBigEndian<quint32>(len.constData());
        return true;
    }

    eScanState m_State = eScanStateSeekStartBit;
    uint32_t m_PayloadLength = 0;
};
