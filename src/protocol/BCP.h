#pragma once

// The command frame: 0x7E, the payload length as 4 bytes big-endian, the payload,
// 0x7F. No escaping and no checksum; the length alone delimits the payload.

#include "SCP.h"

#include <QByteArray>
#include <cstdint>

constexpr char BCP_START_BYTE = 0x7E;
constexpr char BCP_STOP_BYTE = 0x7F;
constexpr char BCP_PAD_BYTE = 0x00;
constexpr int32_t BCP_OVERHEAD = 6;
// A response frame whose length is a multiple of this gets one pad byte.
constexpr int32_t BCP_PAD_MULTIPLE = 64;

QByteArray WrapBCP(const QByteArray& payload);
// The one frame writer of the transports: the packet's composed (and, when marked,
// enciphered) bytes in a frame.
QByteArray WrapBCPSCP(const SCP& packet);
// Appends the pad byte when the frame's length is a multiple of 64.
void AppendBCPPad(QByteArray& frame);

uint32_t GetBCPPayloadSize(const QByteArray& frame);
bool IsBCPValid(const QByteArray& frame);
// Throws STATUS_SCP_BCP_ERROR for a frame that is not valid.
QByteArray UnwrapBCP(const QByteArray& frame);
