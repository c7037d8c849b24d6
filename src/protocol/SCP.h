#pragma once

// One command or response as every part of the firmware handles it: noun, verb
// or status, text arguments and an optional binary part, with its text form.

#include "base/Instrument.h"
#include "base/StatusCodes.h"
#include "base/StringTables.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>
#include <cstdint>

// Connection kind of a packet that came from no source.
constexpr eCommConnection SCP_NO_COMM_CONNECTION = static_cast<eCommConnection>(5);

class SCP
{
public:
    // Enciphers or deciphers a whole packet; throws STATUS_OP_SECURITY_FAIL on failure.
    typedef QByteArray (*CipherFunc)(const QByteArray& bytes);

    SCP();
    explicit SCP(const QByteArray& bytes);

    // The frame cipher is installed by the identity layer; until then an enciphered
    // packet cannot be read or written and fails as a cipher failure does.
    static void SetCipher(CipherFunc decrypt, CipherFunc encrypt);

    void SetFullSCP(const QByteArray& bytes);
    QByteArray GetFullSCP() const;
    void Clear();
    void Respond(STATUS_T status, bool verifyEmpty);
    void MakeVerbless();

    QString Noun() const { return m_SCP_Noun; }
    QString Verb() const { return m_SCP_Verb; }
    STATUS_T GetStatus() const { return m_SCP_Status; }
    bool IsStatusOk() const { return m_SCP_Status == STATUS_OK; }
    QString GetStatusString() const;
    bool IsResponse() const { return m_SCP_IsResponse; }

    eCommConnection GetCommConnection() const { return m_SCP_CommConnectionID; }
    void SetCommConnection(eCommConnection kind) { m_SCP_CommConnectionID = kind; }

    void DoEncrypt() { m_SCP_DoEncrypt = true; }
    void DoNotEncrypt() { m_SCP_DoEncrypt = false; }
    bool ShouldEncrypt() const { return m_SCP_DoEncrypt; }

    void SetBinary(const QByteArray& bytes) { m_SCP_Binary = bytes; }
    QByteArray GetBinary() const { return m_SCP_Binary; }
    bool HasBinary() const { return !m_SCP_Binary.isEmpty(); }
    void ClearBinary() { m_SCP_Binary.clear(); }

    QStringList GetArgsStringList() const { return m_SCP_Args; }
    void SetArgsStringList(const QStringList& list) { m_SCP_Args = list; }
    QString GetArgsString() const { return m_SCP_Args.join(QLatin1Char(' ')); }
    int32_t NumArgsRemaining() const { return m_SCP_Args.size(); }
    // Throws STATUS_BAD_CMD_FORMAT while arguments remain: a handler calls it
    // once it has read every word it takes, before it changes anything.
    void RefuseLeftovers() const;

    // Argument readers: each takes the first remaining argument.
    QString NextArgString();
    QString NextArgString(const QString& defaultValue);
    int32_t NextArgInt();
    int32_t NextArgInt(int32_t defaultValue);
    double NextArgDouble();
    double NextArgDouble(double defaultValue);
    // A number a setting can hold: nan and the infinities are STATUS_BAD_CMD_FORMAT.
    double NextArgFiniteDouble();
    int32_t NextArgIdFromList(const StringLookupTableItem* items, int32_t numItems, int32_t options);
    bool NextArgIsNum() const;
    bool NextArgIsDouble() const;

    QString GetArgString(int32_t index) const;
    int32_t GetArgInt(int32_t index) const;
    double GetArgDouble(int32_t index) const;

    // Result writers: each appends at the end of the arguments.
    void AppendArgString(const QString& text);
    void AppendArgInt(int32_t value);
    void AppendArgUint32(uint32_t value);
    void AppendArgInt64(int64_t value);
    void AppendArgUint64(uint64_t value);
    void AppendArgIntVector(const QVector<int32_t>& values);
    void AppendArgHex(uint32_t value, int32_t bytes);
    void AppendArgDouble(double value, int32_t decimals);
    void AppendArgDoubleVector(const DoubleVector& values, int32_t decimals);
    void AppendArgStringList(const QStringList& list);
    void AppendArgStringsFromList(const StringLookupTableItem* items, int32_t endIndex,
                                  int32_t startingIndex);
    void AppendArgStringFromList(int32_t id, const StringLookupTableItem* items, int32_t numItems);
    void AppendArgByteArray(const QByteArray& bytes);

    // The two integer grammars of the packet. Strict: "0x" (lower-case x) hexadecimal,
    // else decimal. Prefixed: after lower-casing, "0x" hexadecimal, a leading "0"
    // octal, else decimal. Both refuse values outside the signed 32-bit range.
    static bool ParseIntStrict(const QString& text, int32_t* value);
    static bool ParseIntPrefixed(const QString& text, int32_t* value);

private:
    bool m_SCP_IsResponse;
    QString m_SCP_Noun;
    QString m_SCP_Verb;
    QStringList m_SCP_Args;
    QByteArray m_SCP_Binary;
    STATUS_T m_SCP_Status;
    bool m_SCP_DoEncrypt;
    eCommConnection m_SCP_CommConnectionID;
};
