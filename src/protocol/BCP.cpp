/*
 * Builds and takes apart command frames. The wrapping side writes start byte, big-endian length,
 * payload and stop byte; the unwrapping side checks all of these before it cuts the payload out.
 */
#include "BCP.h"

namespace
{
inline uint32_t ReadBigEndian32(const char* p)
{
    // Each byte goes through uint8_t first, since a signed char of 0x80 or more would spread its
    // sign over the higher bytes.
    return (uint32_t(uint8_t(p[0])) << 24) | (uint32_t(uint8_t(p[1])) << 16) |
           (uint32_t(uint8_t(p[2])) << 8) | uint32_t(uint8_t(p[3]));
}
} // namespace

QByteArray WrapBCP(const QByteArray& payload)
{
    const uint32_t n = static_cast<uint32_t>(payload.size());
    QByteArray frame;
    frame.reserve(payload.size() + BCP_OVERHEAD + 1);
    frame += BCP_START_BYTE;
    frame += char(n >> 24);
    frame += char(n >> 16);
    frame += char(n >> 8);
    frame += char(n);
    frame += payload;
    frame += BCP_STOP_BYTE;
    return frame;
}

QByteArray WrapBCPSCP(const SCP& packet)
{
    return WrapBCP(packet.GetFullSCP());
}

void AppendBCPPad(QByteArray& frame)
{
    if (frame.size() % BCP_PAD_MULTIPLE == 0)
        frame += BCP_PAD_BYTE;
}

uint32_t GetBCPPayloadSize(const QByteArray& frame)
{
    if (frame.size() <= 5)
        return 0;
    return ReadBigEndian32(frame.constData() + 1);
}

bool IsBCPValid(const QByteArray& frame)
{
    if (frame.size() < BCP_OVERHEAD || frame.at(0) != BCP_START_BYTE ||
        frame.at(frame.size() - 1) != BCP_STOP_BYTE)
        return false;
    // Summed in 64 bits: a length of 0xFFFFFFFF plus 6 would wrap to 5 in 32.
    return uint64_t(GetBCPPayloadSize(frame)) + BCP_OVERHEAD == uint64_t(frame.size());
}

QByteArray UnwrapBCP(const QByteArray& frame)
{
    if (!IsBCPValid(frame))
        throw STATUS_SCP_BCP_ERROR;
    return frame.mid(5, frame.size() - BCP_OVERHEAD);
}
