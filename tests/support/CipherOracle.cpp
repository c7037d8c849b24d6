/*
 * Runs AES through OpenSSL's EVP interface, giving tests a second result to compare with.
 * Encryption and decryption share Run, which picks the cipher by key length and turns a failed
 * step into an exception.
 */
#include "support/CipherOracle.h"

#include <openssl/evp.h>

#include <stdexcept>
#include <string>

namespace
{
const EVP_CIPHER* CipherFor(size_t keyBytes, bool cbc)
{
    switch (keyBytes)
    {
    case 16:
        return cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
    case 24:
        return cbc ? EVP_aes_192_cbc() : EVP_aes_192_ecb();
    case 32:
        return cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
    }
    throw std::invalid_argument("key size");
}

Bytes Run(const Bytes& key, const Bytes& data, bool cbc, bool encrypt)
{
    const uint8_t iv[16] = {0};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(data.size() + 32);
    int n1 = 0;
    int n2 = 0;
    bool ok = EVP_CipherInit_ex(ctx, CipherFor(key.size(), cbc), nullptr, key.data(), cbc ? iv : nullptr,
                                encrypt ? 1 : 0) == 1;
    // With padding off, the data must fill whole 16-byte blocks: 32 bytes give 32 back, while 20
    // make the final step fail and Run throw.
    ok = ok && EVP_CIPHER_CTX_set_padding(ctx, 0) == 1;
    ok = ok && EVP_CipherUpdate(ctx, out.data(), &n1, data.data(), static_cast<int>(data.size())) == 1;
    ok = ok && EVP_CipherFinal_ex(ctx, out.data() + n1, &n2) == 1;
    // Freed before the check, so the throw does not leak the context.
    EVP_CIPHER_CTX_free(ctx);
    if (!ok)
        throw std::runtime_error("openssl");
    out.resize(static_cast<size_t>(n1 + n2));
    return out;
}
} // namespace

Bytes FromHex(const char* hex)
{
    Bytes out;
    // Takes two digits at a time: "0aff" gives 10 and 255, and an odd last digit is left out.
    for (const char* p = hex; p[0] && p[1]; p += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
    return out;
}

Bytes OracleEncrypt(const Bytes& key, const Bytes& data, bool cbc)
{
    return Run(key, data, cbc, true);
}

Bytes OracleDecrypt(const Bytes& key, const Bytes& data, bool cbc)
{
    return Run(key, data, cbc, false);
}

Bytes RandomBytes(std::mt19937& rng, size_t n)
{
    Bytes out(n);
    for (uint8_t& b : out)
        b = static_cast<uint8_t>(rng());
    return out;
}
