/*
 * Derives a keystream from three shift registers and applies it byte by byte.
 * ARACrypt_TransformString reseeds and keys the registers, then passes the bytes in order through
 * ARACrypt_TransformChar. The registers run on from one byte to the next, so a byte's result
 * depends on its position.
 */
#include "ARACrypt.h"

#include <cstring>

namespace
{
// Seeds and feedback taps shared with the software that issues tokens.
constexpr uint32_t SEED_A = 0x13579BDF;
constexpr uint32_t SEED_B = 0x2468ACE0;
constexpr uint32_t SEED_C = 0xFDB97531;
constexpr uint32_t MASK_A = 0x80000062;
constexpr uint32_t MASK_B = 0x40000020;
constexpr uint32_t MASK_C = 0x10000002;
// B is 30 and C 28 bits wide: their top bits are forced after every step.
constexpr uint32_t TOP_B = 0xC0000000;
constexpr uint32_t TOP_C = 0xF0000000;

constexpr size_t KEY_CHARS = 12;

uint32_t m_LFSR_A = SEED_A;
uint32_t m_LFSR_B = SEED_B;
uint32_t m_LFSR_C = SEED_C;

// The low bit leaves the register. If it was 1, the mask is folded in and the top bits are set,
// otherwise they are cleared.
uint32_t Step(uint32_t reg, uint32_t mask, uint32_t top)
{
    if (reg & 1)
        return ((reg >> 1) ^ mask) | top;
    return (reg >> 1) & ~top;
}
} // namespace

void ARACrypt_SetKey(const char* key)
{
    if (key == nullptr || std::strlen(key) < KEY_CHARS)
        return;
    uint32_t* regs[3] = {&m_LFSR_A, &m_LFSR_B, &m_LFSR_C};
    // Four shifts by 8 push the old value out entirely: "ABCD" gives 0x41424344.
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 4; ++k)
            *regs[r] = (*regs[r] << 8) | static_cast<uint8_t>(key[4 * r + k]);
    if (m_LFSR_A == 0)
        m_LFSR_A = SEED_A;
    if (m_LFSR_B == 0)
        m_LFSR_B = SEED_B;
    if (m_LFSR_C == 0)
        m_LFSR_C = SEED_C;
}

uint8_t ARACrypt_TransformChar(uint8_t c)
{
    uint32_t bB = m_LFSR_B & 1;
    uint32_t bC = m_LFSR_C & 1;
    uint8_t k = 0;
    for (int i = 0; i < 8; ++i)
    {
        // A's low bit picks which of B and C steps; the other contributes its last bit again.
        if (m_LFSR_A & 1)
        {
            m_LFSR_A = (m_LFSR_A >> 1) ^ MASK_A;
            bB = m_LFSR_B & 1;
            m_LFSR_B = Step(m_LFSR_B, MASK_B, TOP_B);
        }
        else
        {
            m_LFSR_A >>= 1;
            bC = m_LFSR_C & 1;
            m_LFSR_C = Step(m_LFSR_C, MASK_C, TOP_C);
        }
        k = static_cast<uint8_t>((k << 1) | (bB ^ bC));
    }
    return k == c ? c : static_cast<uint8_t>(c ^ k);
}

void ARACrypt_TransformString(const char* key, uint8_t* data, int32_t length)
{
    m_LFSR_A = SEED_A;
    m_LFSR_B = SEED_B;
    m_LFSR_C = SEED_C;
    ARACrypt_SetKey(key);
    if (data == nullptr)
        return;
    for (int32_t i = 0; i < length; ++i)
        data[i] = ARACrypt_TransformChar(data[i]);
}
