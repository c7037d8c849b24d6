#pragma once

// CRC-32 bit by bit (polynomial 0x04C11DB7, register shifted left, from 0, no
// final XOR): written apart from the firmware's table form.

#include <QByteArray>

#include <cstdint>

uint32_t BitwiseCrc(const QByteArray& bytes);
