// Frame scanner fed an arbitrary byte stream in arbitrary chunks. Its results
// must not depend on the chunking and must match a plain reading of the whole
// stream; it never asks the source for more bytes than it holds; every payload
// it hands out parses as a packet, and the packet framed again scans back to
// the same payload.

#include "FuzzCheck.h"
#include "protocol/BCP.h"
#include "protocol/CommInterface.h"
#include "protocol/FrameScanner.h"
#include "protocol/SCP.h"

#include <QByteArray>
#include <QVector>

#include <cstddef>
#include <cstdint>
#include <utility>

namespace
{
class ChunkSource
{
public:
    void Feed(const QByteArray& bytes) { m_Rx += bytes; }
    int64_t BytesAvailable() const { return m_Rx.size() - m_Pos; }
    QByteArray Read(int64_t n)
    {
        // The scanner asks only for what it was told is there.
        FUZZ_CHECK(n >= 0 && n <= BytesAvailable());
        const QByteArray out = m_Rx.mid(int(m_Pos), int(n));
        m_Pos += n;
        return out;
    }

private:
    QByteArray m_Rx;
    int64_t m_Pos = 0;
};

typedef std::pair<FrameScanner::eScanResult, QByteArray> Result;

// The frames of the whole stream, read plainly from one array.
QVector<Result> ReadWhole(const QByteArray& s, int64_t maxFrameSize)
{
    QVector<Result> out;
    int64_t pos = 0;
    const int64_t size = s.size();
    for (;;)
    {
        while (pos < size && s.at(int(pos)) != BCP_START_BYTE)
            ++pos;
        if (pos >= size || size - (pos + 1) < 4)
            return out;
        const uint8_t* p = reinterpret_cast<const uint8_t*>(s.constData()) + pos + 1;
        const uint32_t length = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        pos += 5;
        if (int64_t(length) + BCP_OVERHEAD > maxFrameSize)
        {
            out.append({FrameScanner::eScanOversize, QByteArray()});
            continue;
        }
        if (size - pos < int64_t(length) + 1)
            return out;
        const bool good = s.at(int(pos + length)) == BCP_STOP_BYTE;
        out.append({good ? FrameScanner::eScanFrame : FrameScanner::eScanBadStop,
                    good ? s.mid(int(pos), int(length)) : QByteArray()});
        pos += int64_t(length) + 1;
    }
}

void CheckPacket(const QByteArray& payload)
{
    SCP packet;
    try
    {
        packet.SetFullSCP(payload);
    }
    catch (STATUS_T status)
    {
        // No cipher is installed: only an enciphered payload fails.
        FUZZ_CHECK(status == STATUS_OP_SECURITY_FAIL && payload.startsWith('|'));
        return;
    }
    const QByteArray frame = WrapBCPSCP(packet);
    FUZZ_CHECK(IsBCPValid(frame));
    FUZZ_CHECK(UnwrapBCP(frame) == packet.GetFullSCP());
    ChunkSource again;
    again.Feed(frame);
    FrameScanner scanner;
    QByteArray rescanned;
    FUZZ_CHECK(scanner.Next(again, int64_t(frame.size()), &rescanned) == FrameScanner::eScanFrame);
    FUZZ_CHECK(rescanned == packet.GetFullSCP());
    FUZZ_CHECK(again.BytesAvailable() == 0);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Byte 0: the receive limit and the largest chunk; byte 1: seed of the chunk sizes.
    if (size < 2)
        return 0;
    static const int64_t limits[4] = {BCP_OVERHEAD, 64, 4096, MAX_RECEIVE_FRAME_SIZE};
    const int64_t maxFrameSize = limits[data[0] & 3];
    const uint32_t largestChunk = 1u + (data[0] >> 2) * 4u;
    uint32_t seed = data[1] * 2654435761u + 1u;
    const QByteArray stream(reinterpret_cast<const char*>(data + 2), int(size - 2));

    ChunkSource source;
    FrameScanner scanner;
    QVector<Result> results;
    int pos = 0;
    while (pos < stream.size())
    {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        const int chunk = int(seed % largestChunk) + 1;
        source.Feed(stream.mid(pos, chunk));
        pos += chunk;
        for (;;)
        {
            QByteArray payload;
            const FrameScanner::eScanResult r = scanner.Next(source, maxFrameSize, &payload);
            if (r == FrameScanner::eScanNeedMore)
                break;
            FUZZ_CHECK(r == FrameScanner::eScanFrame || payload.isEmpty());
            FUZZ_CHECK(payload.size() + BCP_OVERHEAD <= maxFrameSize);
            FUZZ_CHECK(scanner.State() == FrameScanner::eScanStateSeekStartBit);
            results.append({r, payload});
        }
    }

    const QVector<Result> expected = ReadWhole(stream, maxFrameSize);
    FUZZ_CHECK(results.size() == expected.size());
    for (int i = 0; i < results.size(); ++i)
    {
        FUZZ_CHECK(results[i].first == expected[i].first);
        FUZZ_CHECK(results[i].second == expected[i].second);
        if (results[i].first == FrameScanner::eScanFrame)
            CheckPacket(results[i].second);
    }
    return 0;
}
