#pragma once

// Enciphered command frames ("|" followed by the AES-128-CBC encipherment,
// with the frame key, of the packet text zero-filled to a multiple of 16) and
// the factory unlock from a service token enciphered with the stored key.

#include <QByteArray>
#include <QObject>

#include <cstdint>

// The deciphered unlock token, 64 bytes little-endian.
struct ENCRYPTION_UNLOCK_T
{
    uint8_t Padding1[24];
    uint32_t SerialNumber;
    uint8_t Padding2[14];
    uint8_t HappyFlag;
    uint8_t Padding3[5];
    int32_t StartTime;
    int32_t EndTime;
    uint8_t Padding4[8];
};
static_assert(sizeof(ENCRYPTION_UNLOCK_T) == 64, "unlock token layout");

class Security : public QObject
{
    Q_OBJECT

public:
    // Key of the unlock marker byte in the secrets file (2 hex digits).
    static const char* const HAPPY_FLAG_NAME;
    static constexpr int32_t UNLOCK_TOKEN_SIZE = 64;
    // The largest packet text, zero fill included, one enciphered payload carries.
    static constexpr int32_t MAX_ENCRYPTED_PACKET = 20480;

    static Security* Instance();

    QByteArray EncryptBlock(const QByteArray& bytes);
    // The plaintext, zero fill included.
    QByteArray DecryptBlock(const QByteArray& bytes);
    // Grants factory access for a valid token of this instrument inside its window.
    void UnlockFactoryCommands(const void* token, int32_t length);

    // The frame cipher in the form the packet class installs (SCP::SetCipher).
    static QByteArray FrameEncrypt(const QByteArray& bytes);
    static QByteArray FrameDecrypt(const QByteArray& bytes);

    // The binary part of an enciphered packet ends with the fill that made
    // the text a multiple of 16. For a command that needs exactly `length`
    // bytes this drops a surplus of 1 to 15 zero bytes; anything else comes
    // back unchanged, so the command's own length check still refuses it.
    static QByteArray WithoutZeroFill(const QByteArray& binary, int32_t length, bool enciphered);

private:
    Security() = default;
    void Refuse(const char* text);
};
