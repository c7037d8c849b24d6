/*
 * Runs the block cipher and the token cipher under one mutex, with shared work buffers and a
 * choice of keys. The four AES entry points hand over to Run, which checks the arguments, copies
 * the source in, chooses and expands the key, ciphers in CBC mode and copies the result out. The
 * two Lame functions convert between bytes and token characters around ARACrypt_TransformString.
 * Encryption_Init must succeed before the AES calls, and the frame and stored keys also need a
 * provider installed with Encryption_SetIdentity.
 */
#include "Encryption.h"

#include "AES.h"
#include "ARACrypt.h"
#include "base/Debug.h"
#include "base/Secrets.h"
#include "base/StatusCodes.h"

#include <QString>

#include <atomic>
#include <cstring>
#include <mutex>

const char* const UNIVERSAL_KEY_NAME = "UNIVERSAL_KEY";
const char* const UNIVERSAL_DAST_KEY_NAME = "UNIVERSAL_DAST_KEY";
const char* const LAME_KEY_NAME = "LAME_KEY";

namespace
{
constexpr int32_t KEY_BYTES = 16;
constexpr int32_t FRAME_KEY_FIXED_BYTES = 12;

// Token alphabets, shared with the software that issues tokens: a byte is the
// character of its low nibble followed by the character of its high nibble.
const char LOW_ALPHABET[] = "ABCDEFGHJKLMNPQR";
const char HIGH_ALPHABET[] = "STUVWXYZ23456789";

// Covers the work buffers, the key caches and the process-wide state of both ciphers. It is not
// recursive, so code running under it must not call a public cipher function.
std::mutex mutex;
uint8_t Encrypt_InBytes[ENCRYPTION_BUFFER_SIZE];
uint8_t Encrypt_OutBytes[ENCRYPTION_BUFFER_SIZE];
// Atomic because Encryption_GetIdentity reads it without taking the mutex.
std::atomic<InstrumentIdentityProvider> g_IdentityProvider{nullptr};

enum class eKey
{
    Frame,
    Stored,
    Script,
};

// A built-in key read once from the secrets file (under the mutex).
struct KeyCache
{
    const char* name;
    bool loaded;
    uint8_t bytes[KEY_BYTES];
};
KeyCache g_UniversalKey = {UNIVERSAL_KEY_NAME, false, {0}};
KeyCache g_DastKey = {UNIVERSAL_DAST_KEY_NAME, false, {0}};

// The volatile writes keep the compiler from dropping them as stores to memory that is not read
// again.
void Wipe(void* p, size_t n)
{
    volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
    while (n--)
        *v++ = 0;
}

// Does not return. Callers rely on this and go on without an else branch, for instance using a
// pointer they have just tested. Thrown under the mutex, it releases the lock as the stack
// unwinds.
void Refuse(const QString& text)
{
    DebugLog(text, nullptr, true, ERROR_INT);
    throw STATUS_OP_SECURITY_FAIL;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Exactly 2 x size hex digits, nothing else.
bool ParseHex(const QByteArray& text, uint8_t* out, int32_t size)
{
    if (text.size() != 2 * size)
        return false;
    for (int32_t i = 0; i < size; ++i)
    {
        const int hi = HexDigit(text.at(2 * i));
        const int lo = HexDigit(text.at(2 * i + 1));
        // out may be partly filled by now, so its content counts only when the result is true.
        if (hi < 0 || lo < 0)
            return false;
        out[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return true;
}

const uint8_t* BuiltInKey(KeyCache& cache, const char* function)
{
    if (!cache.loaded)
    {
        QByteArray text = Secrets::Value(QString::fromLatin1(cache.name)).trimmed();
        // loaded becomes true only for a well-formed key. A missing or malformed entry is refused
        // now and looked up again at the next call.
        cache.loaded = ParseHex(text, cache.bytes, KEY_BYTES);
        // Comes before the refusal below, so the text is cleared on both paths.
        Wipe(text.data(), static_cast<size_t>(text.size()));
        if (!cache.loaded)
            Refuse(QStringLiteral("%1 %2 not set").arg(QLatin1String(function), QLatin1String(cache.name)));
    }
    return cache.bytes;
}

InstrumentIdentity* Identity(const char* function)
{
    InstrumentIdentity* identity = Encryption_GetIdentity();
    if (identity == nullptr)
        Refuse(QStringLiteral("%1 instrument identity not available").arg(QLatin1String(function)));
    return identity;
}

// Fills key with the chosen key; runs under the mutex.
void ChooseKey(eKey which, const char* function, uint8_t* key)
{
    switch (which)
    {
    case eKey::Frame:
    {
        const uint8_t* universal = BuiltInKey(g_UniversalKey, function);
        const uint32_t serial = Identity(function)->GetInstrumentSerialNum();
        std::memcpy(key, universal, FRAME_KEY_FIXED_BYTES);
        // The serial goes in low byte first: 0x01020304 fills key bytes 12 to 15 with 04 03 02 01.
        for (int i = 0; i < 4; ++i)
            key[FRAME_KEY_FIXED_BYTES + i] = static_cast<uint8_t>(serial >> (8 * i));
        break;
    }
    case eKey::Stored:
    {
        QByteArray stored;
        if (!Identity(function)->GetStoredKey(&stored))
            Refuse(QStringLiteral("%1 AES Key not set").arg(QLatin1String(function)));
        // Taken as its EEPROM slot holds it: cut or zero-filled to 16 bytes.
        std::memset(key, 0, KEY_BYTES);
        std::memcpy(key, stored.constData(), static_cast<size_t>(qMin(stored.size(), KEY_BYTES)));
        Wipe(stored.data(), static_cast<size_t>(stored.size()));
        break;
    }
    case eKey::Script:
        std::memcpy(key, BuiltInKey(g_DastKey, function), KEY_BYTES);
        break;
    }
}

int32_t Run(const char* function, const void* src, void* tgt, int32_t length, eKey which, bool encrypt)
{
    const QLatin1String name(function);
    // Zero and negative multiples get past this test, since -16 % 16 is 0; the next one catches
    // them.
    if (length % ENCRYPTION_BLOCK_SIZE != 0)
        Refuse(QStringLiteral("%1 Length %2 not multiple of %3")
                   .arg(name)
                   .arg(length)
                   .arg(ENCRYPTION_BLOCK_SIZE));
    if (length <= 0)
        Refuse(QStringLiteral("%1 Length %2").arg(name).arg(length));
    if (length > ENCRYPTION_BUFFER_SIZE)
        Refuse(QStringLiteral("%1 Length %2 above %3").arg(name).arg(length).arg(ENCRYPTION_BUFFER_SIZE));
    if (src == nullptr || tgt == nullptr)
        Refuse(QStringLiteral("%1 no buffer").arg(name));

    // The checks above touch no shared state and need no lock. Everything from here to the end
    // does.
    std::lock_guard<std::mutex> lock(mutex);
    if (!AES::TablesInitialized())
        Refuse(QStringLiteral("%1 cipher not initialised").arg(name));
    // Working on a copy is what allows src and tgt to be the same buffer.
    std::memcpy(Encrypt_InBytes, src, static_cast<size_t>(length));

    uint8_t key[KEY_BYTES];
    ChooseKey(which, function, key);
    // Must come before the Start call, which expands the key with the sizes set here.
    AES::SetParameters(128, 128);
    if (encrypt)
        AES::StartEncryption(key);
    else
        AES::StartDecryption(key);
    // The round keys are now in the cipher's own state, so the key bytes have done their work.
    Wipe(key, sizeof key);

    const int32_t blocks = length / ENCRYPTION_BLOCK_SIZE;
    if (encrypt)
        AES::Encrypt(Encrypt_InBytes, Encrypt_OutBytes, blocks, AES::CBC);
    else
        AES::Decrypt(Encrypt_InBytes, Encrypt_OutBytes, blocks, AES::CBC);
    std::memcpy(tgt, Encrypt_OutBytes, static_cast<size_t>(length));
    Wipe(Encrypt_InBytes, static_cast<size_t>(length));
    Wipe(Encrypt_OutBytes, static_cast<size_t>(length));
    return length;
}

// The light-cipher key text, NUL-terminated; runs under the mutex.
QByteArray LameKey(const char* function)
{
    const QByteArray key = Secrets::Value(QString::fromLatin1(LAME_KEY_NAME));
    if (key.isEmpty())
        Refuse(QStringLiteral("%1 %2 not set").arg(QLatin1String(function), QLatin1String(LAME_KEY_NAME)));
    return key;
}

int NibbleOf(const char* alphabet, char c)
{
    // A character outside the alphabet decodes to 0.
    const char* p = std::strchr(alphabet, c);
    // strchr also finds the terminating zero, which would give 16 for '\0'; the first test keeps
    // the result within 0 to 15.
    return (c != '\0' && p != nullptr) ? static_cast<int>(p - alphabet) : 0;
}
} // namespace

void Encryption_SetIdentity(InstrumentIdentityProvider provider)
{
    g_IdentityProvider = provider;
}

InstrumentIdentity* Encryption_GetIdentity()
{
    // Read once into a local, so that the null test and the call see the same provider even if
    // another thread installs a new one in between.
    const InstrumentIdentityProvider provider = g_IdentityProvider;
    return provider ? provider() : nullptr;
}

void Encryption_Init()
{
    std::lock_guard<std::mutex> lock(mutex);
    AES::AES_Init();
    AES::SetParameters(128, 128);
    if (!AES::TablesInitialized())
        throw STATUS_OP_SECURITY_FAIL;
}

int32_t Encryption_Encrypt(const void* src, void* tgt, int32_t length, bool universalKey)
{
    return Run("Encryption_Encrypt", src, tgt, length, universalKey ? eKey::Frame : eKey::Stored, true);
}

int32_t Encryption_Decrypt(const void* src, void* tgt, int32_t length, bool universalKey)
{
    return Run("Encryption_Decrypt", src, tgt, length, universalKey ? eKey::Frame : eKey::Stored, false);
}

int32_t Encryption_DAST_Encrypt(const void* src, void* tgt, int32_t length)
{
    return Run("Encryption_DAST_Encrypt", src, tgt, length, eKey::Script, true);
}

int32_t Encryption_DAST_Decrypt(const void* src, void* tgt, int32_t length)
{
    return Run("Encryption_DAST_Decrypt", src, tgt, length, eKey::Script, false);
}

int32_t Encryption_LameEncrypt(const void* src, char* tgt, int32_t length, int32_t tgtSize)
{
    const QLatin1String name("Encryption_LameEncrypt");
    if (length < 0 || length > ENCRYPTION_BUFFER_SIZE)
        Refuse(QStringLiteral("%1 Length %2").arg(name).arg(length));
    if (length == 0)
        return 0;
    // Two characters a byte and a dash between pairs of bytes: 4 bytes take 8 + 1 = 9 characters,
    // 5 bytes take 10 + 2 = 12.
    const int32_t chars = 2 * length + (length - 1) / 2;
    if (src == nullptr || tgt == nullptr || tgtSize < chars)
        Refuse(QStringLiteral("%1 target of %2 for %3 characters").arg(name).arg(tgtSize).arg(chars));

    std::lock_guard<std::mutex> lock(mutex);
    std::memcpy(Encrypt_InBytes, src, static_cast<size_t>(length));
    QByteArray key = LameKey("Encryption_LameEncrypt");
    ARACrypt_TransformString(key.constData(), Encrypt_InBytes, length);
    Wipe(key.data(), static_cast<size_t>(key.size()));
    int32_t out = 0;
    for (int32_t i = 0; i < length; ++i)
    {
        // The low nibble comes first: byte 0x2B becomes "MU", M standing for 11 and U for 2.
        tgt[out++] = LOW_ALPHABET[Encrypt_InBytes[i] & 0x0F];
        tgt[out++] = HIGH_ALPHABET[Encrypt_InBytes[i] >> 4];
        // No dash follows the last byte, in agreement with the count computed above.
        if (i % 2 == 1 && i != length - 1)
            tgt[out++] = '-';
    }
    Wipe(Encrypt_InBytes, static_cast<size_t>(length));
    return out;
}

int32_t Encryption_LameDecrypt(const char* src, void* tgt, int32_t length, int32_t tgtSize)
{
    const QLatin1String name("Encryption_LameDecrypt");
    if (length < 0 || length > ENCRYPTION_BUFFER_SIZE)
        Refuse(QStringLiteral("%1 Length %2").arg(name).arg(length));
    if (length > 0 && src == nullptr)
        Refuse(QStringLiteral("%1 no buffer").arg(name));
    if (tgtSize < 0 || (tgtSize > 0 && tgt == nullptr))
        Refuse(QStringLiteral("%1 no buffer").arg(name));

    std::lock_guard<std::mutex> lock(mutex);
    int32_t count = 0;
    // Each byte uses up two characters, so count stays at or below length / 2 and within the
    // buffer.
    for (int32_t i = 0; i < length;)
    {
        // A dash is skipped only where a pair may begin. As the second character of a pair it
        // decodes to 0 like any other character outside the alphabet.
        if (src[i] == '-')
        {
            ++i;
            continue;
        }
        if (i + 1 >= length)
            break; // an incomplete pair at the end
        Encrypt_OutBytes[count++] =
            static_cast<uint8_t>(NibbleOf(LOW_ALPHABET, src[i]) | NibbleOf(HIGH_ALPHABET, src[i + 1]) << 4);
        i += 2;
    }
    // Text without a complete pair returns here, before the key is asked for.
    if (count == 0)
        return 0;
    QByteArray key = LameKey("Encryption_LameDecrypt");
    ARACrypt_TransformString(key.constData(), Encrypt_OutBytes, count);
    Wipe(key.data(), static_cast<size_t>(key.size()));
    // Only the copy is cut to tgtSize; the count returned is the full one. A tgtSize of 0 writes
    // nothing and just measures the token.
    if (tgtSize > 0)
        std::memcpy(tgt, Encrypt_OutBytes, static_cast<size_t>(qMin(count, tgtSize)));
    Wipe(Encrypt_OutBytes, static_cast<size_t>(count));
    return count;
}
