/*
 * Computes the Rijndael lookup tables from field arithmetic, then runs key expansion, single
 * blocks and runs of blocks on them. AES_Init fills the tables, SetParameters fixes the sizes,
 * StartEncryption or StartDecryption leaves round keys in W, and the block functions read W. That
 * order matters: a key is expanded with the sizes current at that moment, so changing them calls
 * for a new Start call. W holds the schedule of one direction at a time, so the Start call must
 * match the block function that follows.
 */
#include "AES.h"

#include <cstring>

namespace
{
constexpr int32_t MAX_WORDS = 120; // Nb x (Nr + 1) for 256-bit blocks
constexpr int32_t MAX_BLOCK_BYTES = 32;
// The longest case is a 128-bit key with 256-bit blocks: Nk 4, Nb 8 and Nr 14 give 120 words, and
// 119 / 4 = 29 is the last index.
constexpr int32_t RCON_COUNT = 30; // indexes up to (MAX_WORDS - 1) / 4

// Key length and block length in 32-bit words, and the number of rounds. Nr at 0 means that no
// valid sizes are set, which is what Ready tests.
int32_t Nk = 0;
int32_t Nb = 0;
int32_t Nr = 0;
// Round keys, Nb words a round, in the order the block functions consume them; StartDecryption
// therefore stores them reversed.
uint32_t W[MAX_WORDS];

uint8_t gf2_8_inv[256];
uint8_t byte_sub[256];
uint8_t inv_byte_sub[256];
uint8_t Rcon[RCON_COUNT];
uint32_t T0[256], T1[256], T2[256], T3[256], T4[256], T5[256], T6[256], T7[256];
uint32_t I0[256], I1[256], I2[256], I3[256], I4[256], I5[256], I6[256], I7[256];
bool tablesInitialized = false;

// Row offsets of ShiftRows for the current block length.
int32_t C1 = 0, C2 = 0, C3 = 0;

// Multiplication in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1.
uint8_t gf_mul(uint8_t a, uint8_t b)
{
    uint8_t p = 0;
    while (b)
    {
        if (b & 1)
            p ^= a;
        // The top bit has to be read before the shift drops it. It stands for x^8, which the
        // modulus replaces with 0x1B: 0x80 doubled becomes 0x00 and then 0x1B.
        const bool carry = (a & 0x80) != 0;
        a = static_cast<uint8_t>(a << 1);
        if (carry)
            a ^= 0x1B;
        b >>= 1;
    }
    return p;
}

uint8_t rotl8(uint8_t v, int n)
{
    // The cast drops what was shifted above bit 7. For 0x81 and n = 1 this is 0x102 | 0x01 =
    // 0x103, cut to 0x03.
    return static_cast<uint8_t>((v << n) | (v >> (8 - n)));
}

// n must lie between 1 and 31, because n = 0 would shift right by 32, which is undefined. Compute
// takes row 0 unrotated for this reason.
uint32_t rotl32(uint32_t v, int n)
{
    return (v << n) | (v >> (32 - n));
}

// A column as one word: row 0 in the low byte.
uint32_t column(uint8_t r0, uint8_t r1, uint8_t r2, uint8_t r3)
{
    return static_cast<uint32_t>(r0) | (static_cast<uint32_t>(r1) << 8) | (static_cast<uint32_t>(r2) << 16) |
           (static_cast<uint32_t>(r3) << 24);
}

uint8_t byteOf(uint32_t w, int row)
{
    return static_cast<uint8_t>(w >> (8 * row));
}

// A full set kept apart from the live tables, so that the same computation can fill them or be
// compared with them.
struct Tables
{
    uint8_t inv[256], sub[256], isub[256], rcon[RCON_COUNT];
    uint32_t t[8][256], i[8][256];
};

bool Compute(Tables& tb)
{
    // The two products FIPS-197 works through in its section on multiplication.
    if (gf_mul(0x57, 0x83) != 0xC1 || gf_mul(0x57, 0x13) != 0xFE)
        return false;

    // Zero has no inverse; 0 takes its place, which makes sub[0] equal to 0x63.
    tb.inv[0] = 0;
    for (int a = 1; a < 256; ++a)
        for (int b = 1; b < 256; ++b)
            if (gf_mul(static_cast<uint8_t>(a), static_cast<uint8_t>(b)) == 1)
            {
                tb.inv[a] = static_cast<uint8_t>(b);
                break;
            }
    for (int x = 0; x < 256; ++x)
    {
        const uint8_t b = tb.inv[x];
        // The affine step of the S-box. For x = 1 the inverse is 1, the five rotations combine to
        // 0x1F, and 0x1F ^ 0x63 = 0x7C.
        const uint8_t s = b ^ rotl8(b, 1) ^ rotl8(b, 2) ^ rotl8(b, 3) ^ rotl8(b, 4) ^ 0x63;
        tb.sub[x] = s;
        tb.isub[s] = static_cast<uint8_t>(x);
    }
    tb.rcon[0] = 0;
    tb.rcon[1] = 1;
    // Successive doublings in the field, not plain powers of two: entry 8 is 0x80, entry 9 is 0x1B
    // and entry 10 is 0x36.
    for (int k = 2; k < RCON_COUNT; ++k)
        tb.rcon[k] = gf_mul(tb.rcon[k - 1], 2);

    for (int x = 0; x < 256; ++x)
    {
        const uint8_t s = tb.sub[x];
        // What a row 0 byte adds to its mixed column. For x = 0, s is 0x63 and the word is
        // 0xA56363C6; the other rows use the same word rotated by 8 bits a row.
        const uint32_t mix = column(gf_mul(s, 2), s, s, gf_mul(s, 3));
        const uint8_t v = tb.isub[x];
        const uint32_t imix = column(gf_mul(v, 14), gf_mul(v, 9), gf_mul(v, 13), gf_mul(v, 11));
        for (int r = 0; r < 4; ++r)
        {
            tb.t[r][x] = r == 0 ? mix : rotl32(mix, 8 * r);
            tb.t[4 + r][x] = static_cast<uint32_t>(s) << (8 * r);
            tb.i[r][x] = r == 0 ? imix : rotl32(imix, 8 * r);
            tb.i[4 + r][x] = static_cast<uint32_t>(v) << (8 * r);
        }
    }
    return true;
}

uint32_t* const TableT[8] = {T0, T1, T2, T3, T4, T5, T6, T7};
uint32_t* const TableI[8] = {I0, I1, I2, I3, I4, I5, I6, I7};

uint32_t SubWord(uint32_t w)
{
    return column(byte_sub[byteOf(w, 0)], byte_sub[byteOf(w, 1)], byte_sub[byteOf(w, 2)],
                  byte_sub[byteOf(w, 3)]);
}

uint32_t InvMixColumn(uint32_t w)
{
    // The I tables hold InvMixColumns after the inverse S-box; the S-box undoes it.
    return I0[byte_sub[byteOf(w, 0)]] ^ I1[byte_sub[byteOf(w, 1)]] ^ I2[byte_sub[byteOf(w, 2)]] ^
           I3[byte_sub[byteOf(w, 3)]];
}

uint32_t LoadWord(const uint8_t* p)
{
    return column(p[0], p[1], p[2], p[3]);
}

void StoreWord(uint32_t w, uint8_t* p)
{
    for (int r = 0; r < 4; ++r)
        p[r] = byteOf(w, r);
}

// Tests tables and sizes only. Whether a key has been expanded is not tracked, so the Start call
// is up to the caller.
bool Ready()
{
    return tablesInitialized && Nr != 0;
}

void ExpandKey(const uint8_t* key)
{
    const int32_t total = Nb * (Nr + 1);
    for (int32_t i = 0; i < Nk; ++i)
        W[i] = LoadWord(key + 4 * i);
    for (int32_t i = Nk; i < total; ++i)
    {
        // Each word is the word Nk places back XORed with the previous one, which is altered at
        // every multiple of Nk. Row 0 is the low byte, so rotating left by 24 moves row 1 into row
        // 0, and Rcon acts on row 0. For Nk = 8 the S-box is also applied halfway, at i = 12, 20
        // and so on.
        uint32_t temp = W[i - 1];
        if (i % Nk == 0)
            temp = SubWord(rotl32(temp, 24)) ^ Rcon[i / Nk];
        else if (Nk > 6 && i % Nk == 4)
            temp = SubWord(temp);
        W[i] = W[i - Nk] ^ temp;
    }
}
} // namespace

void AES::AES_Init()
{
    // A failed computation leaves the flag false, so a later call tries again.
    if (!tablesInitialized)
        tablesInitialized = CreateAESTables(true, false);
}

// Does not set tablesInitialized itself: after a direct call with create true the cipher stays
// closed until AES_Init has succeeded.
bool AES::CreateAESTables(bool create, bool /*create_file*/)
{
    // Static because the set takes more than 16 KB, a lot for a stack. Calls share it and must not
    // overlap.
    static Tables fresh;
    if (!Compute(fresh))
        return false;
    if (create)
    {
        std::memcpy(gf2_8_inv, fresh.inv, sizeof gf2_8_inv);
        std::memcpy(byte_sub, fresh.sub, sizeof byte_sub);
        std::memcpy(inv_byte_sub, fresh.isub, sizeof inv_byte_sub);
        std::memcpy(Rcon, fresh.rcon, sizeof Rcon);
        for (int k = 0; k < 8; ++k)
        {
            std::memcpy(TableT[k], fresh.t[k], sizeof T0);
            std::memcpy(TableI[k], fresh.i[k], sizeof I0);
        }
        return true;
    }
    bool same = std::memcmp(gf2_8_inv, fresh.inv, sizeof gf2_8_inv) == 0 &&
                std::memcmp(byte_sub, fresh.sub, sizeof byte_sub) == 0 &&
                std::memcmp(inv_byte_sub, fresh.isub, sizeof inv_byte_sub) == 0 &&
                std::memcmp(Rcon, fresh.rcon, sizeof Rcon) == 0;
    for (int k = 0; k < 8 && same; ++k)
        same = std::memcmp(TableT[k], fresh.t[k], sizeof T0) == 0 &&
               std::memcmp(TableI[k], fresh.i[k], sizeof I0) == 0;
    return same;
}

bool AES::TablesInitialized()
{
    return tablesInitialized;
}

void AES::SetParameters(int32_t keylength, int32_t blocklength)
{
    auto valid = [](int32_t bits) { return bits == 128 || bits == 192 || bits == 256; };
    if (!valid(keylength) || !valid(blocklength))
    {
        // Zero sizes make Ready false, so earlier round keys cannot be used with sizes that were
        // refused.
        Nk = Nb = Nr = 0;
        return;
    }
    Nk = keylength / 32;
    Nb = blocklength / 32;
    // The longer of key and block decides: 128/128 gives 4 + 6 = 10 rounds, a 128-bit key with
    // 256-bit blocks gives 8 + 6 = 14.
    Nr = (Nk > Nb ? Nk : Nb) + 6;
    C1 = 1;
    C2 = Nb == 8 ? 3 : 2;
    C3 = Nb == 8 ? 4 : 3;
}

int32_t AES::GetNk()
{
    return Nk;
}

int32_t AES::GetNb()
{
    return Nb;
}

int32_t AES::GetNr()
{
    return Nr;
}

void AES::StartEncryption(const uint8_t* key)
{
    if (!Ready() || key == nullptr)
        return;
    ExpandKey(key);
}

void AES::StartDecryption(const uint8_t* key)
{
    if (!Ready() || key == nullptr)
        return;
    ExpandKey(key);
    // Equivalent inverse cipher: round keys in reverse order, the inner ones
    // passed through InvMixColumns.
    uint32_t tmp[MAX_WORDS];
    // The reversal goes through tmp because an in-place write would destroy keys still to be read.
    // With Nb 4 and Nr 10, tmp[0..3] takes W[40..43] and tmp[40..43] takes W[0..3].
    for (int32_t round = 0; round <= Nr; ++round)
        for (int32_t j = 0; j < Nb; ++j)
        {
            const uint32_t w = W[(Nr - round) * Nb + j];
            tmp[round * Nb + j] = (round == 0 || round == Nr) ? w : InvMixColumn(w);
        }
    std::memcpy(W, tmp, sizeof(uint32_t) * static_cast<size_t>(Nb * (Nr + 1)));
}

void AES::EncryptBlock(const uint8_t* datain, uint8_t* dataout)
{
    if (!Ready() || datain == nullptr || dataout == nullptr)
        return;
    uint32_t s[8], t[8];
    for (int32_t j = 0; j < Nb; ++j)
        s[j] = LoadWord(datain + 4 * j) ^ W[j];
    for (int32_t round = 1; round <= Nr; ++round)
    {
        // The last round has no column mixing, hence the plain S-box tables.
        const uint32_t* const* tb = round == Nr ? &TableT[4] : &TableT[0];
        const uint32_t* rk = W + round * Nb;
        // Row r of column j comes from column j + Cr, which is ShiftRows. With Nb 4, column 3
        // reads columns 3, 0, 1 and 2. Results go to t because later columns still need the old s.
        for (int32_t j = 0; j < Nb; ++j)
            t[j] = tb[0][byteOf(s[j], 0)] ^ tb[1][byteOf(s[(j + C1) % Nb], 1)] ^
                   tb[2][byteOf(s[(j + C2) % Nb], 2)] ^ tb[3][byteOf(s[(j + C3) % Nb], 3)] ^ rk[j];
        std::memcpy(s, t, sizeof(uint32_t) * static_cast<size_t>(Nb));
    }
    for (int32_t j = 0; j < Nb; ++j)
        StoreWord(s[j], dataout + 4 * j);
}

void AES::DecryptBlock(const uint8_t* datain, uint8_t* dataout)
{
    if (!Ready() || datain == nullptr || dataout == nullptr)
        return;
    uint32_t s[8], t[8];
    for (int32_t j = 0; j < Nb; ++j)
        s[j] = LoadWord(datain + 4 * j) ^ W[j];
    for (int32_t round = 1; round <= Nr; ++round)
    {
        const uint32_t* const* tb = round == Nr ? &TableI[4] : &TableI[0];
        const uint32_t* rk = W + round * Nb;
        // Rows shift the other way here. Adding Nb first keeps the index from going negative: j =
        // 0 with Nb 4 and C3 = 3 reads column 1.
        for (int32_t j = 0; j < Nb; ++j)
            t[j] = tb[0][byteOf(s[j], 0)] ^ tb[1][byteOf(s[(j + Nb - C1) % Nb], 1)] ^
                   tb[2][byteOf(s[(j + Nb - C2) % Nb], 2)] ^ tb[3][byteOf(s[(j + Nb - C3) % Nb], 3)] ^ rk[j];
        std::memcpy(s, t, sizeof(uint32_t) * static_cast<size_t>(Nb));
    }
    for (int32_t j = 0; j < Nb; ++j)
        StoreWord(s[j], dataout + 4 * j);
}

void AES::Encrypt(const uint8_t* datain, uint8_t* dataout, int32_t numBlocks, BlockMode mode)
{
    if (!Ready() || numBlocks <= 0 || datain == nullptr || dataout == nullptr || (mode != ECB && mode != CBC))
        return;
    const int32_t size = 4 * Nb;
    // The previous ciphertext block, zero before the first one. It restarts with every call, so
    // data split over two calls does not chain across them.
    uint8_t chain[MAX_BLOCK_BYTES] = {0};
    uint8_t block[MAX_BLOCK_BYTES];
    for (int32_t b = 0; b < numBlocks; ++b)
    {
        const uint8_t* in = datain + b * size;
        uint8_t* out = dataout + b * size;
        if (mode == ECB)
        {
            EncryptBlock(in, out);
            continue;
        }
        for (int32_t k = 0; k < size; ++k)
            block[k] = in[k] ^ chain[k];
        EncryptBlock(block, out);
        std::memcpy(chain, out, static_cast<size_t>(size));
    }
}

void AES::Decrypt(const uint8_t* datain, uint8_t* dataout, int32_t numBlocks, BlockMode mode)
{
    if (!Ready() || numBlocks <= 0 || datain == nullptr || dataout == nullptr || (mode != ECB && mode != CBC))
        return;
    const int32_t size = 4 * Nb;
    uint8_t chain[MAX_BLOCK_BYTES] = {0};
    uint8_t cipher[MAX_BLOCK_BYTES];
    uint8_t plain[MAX_BLOCK_BYTES];
    for (int32_t b = 0; b < numBlocks; ++b)
    {
        const uint8_t* in = datain + b * size;
        uint8_t* out = dataout + b * size;
        if (mode == ECB)
        {
            DecryptBlock(in, out);
            continue;
        }
        // Kept before the output may overwrite it (in-place use).
        std::memcpy(cipher, in, static_cast<size_t>(size));
        DecryptBlock(cipher, plain);
        for (int32_t k = 0; k < size; ++k)
            out[k] = plain[k] ^ chain[k];
        // The next block needs this ciphertext, which in may no longer hold once out has been
        // written.
        std::memcpy(chain, cipher, static_cast<size_t>(size));
    }
}
