/*
 * Turns packet bytes into a noun, a verb or status, text arguments and a binary part, and writes
 * them back as bytes. SetFullSCP fills the fields, the NextArg readers consume arguments from the
 * front, and the AppendArg writers add results at the end for GetFullSCP. Respond empties the
 * argument list, so arguments are read before it and results appended after it. Failures are
 * thrown as status codes. The two cipher pointers are shared by all objects; the other state
 * belongs to one packet.
 */
#include "SCP.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace
{
// Atomic, so SetCipher may run while another thread handles packets; null means that no cipher is
// installed.
std::atomic<SCP::CipherFunc> s_Decrypt{nullptr};
std::atomic<SCP::CipherFunc> s_Encrypt{nullptr};

// A fixed ASCII set, independent of the locale. No byte of a multi-byte UTF-8 character is in it,
// so splitting at blanks cannot cut a character.
inline bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

inline int DigitValue(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    // Higher than every base used here, so the caller's test against the base refuses the
    // character.
    return 99;
}

// Digits of one base from `pos` to the end, with the sign applied; false when a digit
// is missing, foreign to the base, or the value leaves the signed 32-bit range.
bool ParseDigits(const QString& text, int pos, int base, bool negative, int32_t* value)
{
    if (pos >= text.size())
        return false;
    // The negative range reaches one further: -2147483648 is accepted, 2147483648 is not.
    const int64_t limit = negative ? int64_t(1) << 31 : (int64_t(1) << 31) - 1;
    int64_t acc = 0;
    for (int i = pos; i < text.size(); ++i)
    {
        const int d = DigitValue(text.at(i));
        if (d >= base)
            return false;
        acc = acc * base + d;
        // Tested after each digit, so the 64-bit sum cannot overflow however long the text is.
        if (acc > limit)
            return false;
    }
    *value = static_cast<int32_t>(negative ? -acc : acc);
    return true;
}

// The status must fit in one byte, since its high part indexes the 16 digits: 44 gives "0x2C".
QString StatusText(STATUS_T status)
{
    static const char digits[] = "0123456789ABCDEF";
    const QChar text[4] = {QLatin1Char('0'), QLatin1Char('x'), QLatin1Char(digits[status >> 4]),
                           QLatin1Char(digits[status & 0xF])};
    return QString(text, 4);
}
} // namespace

SCP::SCP()
    : m_SCP_IsResponse(false), m_SCP_Status(STATUS_OK), m_SCP_DoEncrypt(false),
      m_SCP_CommConnectionID(SCP_NO_COMM_CONNECTION)
{
}

SCP::SCP(const QByteArray& bytes) : SCP()
{
    SetFullSCP(bytes);
}

void SCP::SetCipher(CipherFunc decrypt, CipherFunc encrypt)
{
    s_Decrypt = decrypt;
    s_Encrypt = encrypt;
}

// "010" is 10 here but 8 in ParseIntPrefixed. A sign before "0x" is refused, because the x is then
// met as a foreign digit.
bool SCP::ParseIntStrict(const QString& text, int32_t* value)
{
    if (text.startsWith(QLatin1String("0x")))
        return ParseDigits(text, 2, 16, false, value);
    int pos = 0;
    bool negative = false;
    if (!text.isEmpty() && (text.at(0) == QLatin1Char('-') || text.at(0) == QLatin1Char('+')))
    {
        negative = text.at(0) == QLatin1Char('-');
        pos = 1;
    }
    return ParseDigits(text, pos, 10, negative, value);
}

bool SCP::ParseIntPrefixed(const QString& text, int32_t* value)
{
    int pos = 0;
    bool negative = false;
    if (!text.isEmpty() && (text.at(0) == QLatin1Char('-') || text.at(0) == QLatin1Char('+')))
    {
        negative = text.at(0) == QLatin1Char('-');
        pos = 1;
    }
    // The sign has been taken already, so "-0x10" gives -16.
    if (text.size() > pos + 1 && text.at(pos) == QLatin1Char('0') &&
        (text.at(pos + 1) == QLatin1Char('x') || text.at(pos + 1) == QLatin1Char('X')))
        return ParseDigits(text, pos + 2, 16, negative, value);
    // A lone "0" is too short for this branch and is read as decimal. "017" gives 15; "08" is
    // refused, as 8 is no octal digit.
    if (text.size() > pos + 1 && text.at(pos) == QLatin1Char('0'))
        return ParseDigits(text, pos + 1, 8, negative, value);
    return ParseDigits(text, pos, 10, negative, value);
}

// The cipher flag is not reset: it changes only when an enciphered packet arrives or through
// DoEncrypt and DoNotEncrypt.
void SCP::Clear()
{
    m_SCP_IsResponse = false;
    m_SCP_Noun.clear();
    m_SCP_Verb.clear();
    m_SCP_Args.clear();
    m_SCP_Binary.clear();
    m_SCP_Status = STATUS_OK;
    m_SCP_CommConnectionID = SCP_NO_COMM_CONNECTION;
}

void SCP::SetFullSCP(const QByteArray& input)
{
    Clear();
    QByteArray bytes = input;
    // A leading bar marks an enciphered packet. The flag set here makes GetFullSCP encipher what
    // is later written from this object.
    if (!bytes.isEmpty() && bytes.at(0) == '|')
    {
        m_SCP_DoEncrypt = true;
        // Loaded once, so the pointer tested is the pointer called.
        const CipherFunc decrypt = s_Decrypt;
        if (decrypt == nullptr)
            throw STATUS_OP_SECURITY_FAIL;
        bytes = decrypt(bytes);
    }

    // Only the first bar separates; later ones belong to the binary part, which is copied byte for
    // byte.
    const int bar = bytes.indexOf('|');
    const char* data = bytes.constData();
    int end = bar < 0 ? bytes.size() : bar;
    // The text ends at the first zero byte (deciphered packets are zero padded).
    if (const void* zero = std::memchr(data, '\0', size_t(end)))
        end = int(static_cast<const char*>(zero) - data);
    int begin = 0;
    while (begin < end && IsBlank(data[begin]))
        ++begin;
    while (end > begin && IsBlank(data[end - 1]))
        --end;

    int tokenIndex = 0;
    int pos = begin;
    // Runs once even for empty text, which gives an empty noun. "run start Ab" gives noun RUN,
    // verb START and argument "Ab", its case kept; "run 0x1F" gives RUN as a response with status
    // 31.
    do
    {
        int stop = pos;
        while (stop < end && !IsBlank(data[stop]))
            ++stop;
        const QString token = QString::fromUtf8(data + pos, stop - pos);
        if (tokenIndex == 0)
        {
            m_SCP_Noun = token.toUpper();
        }
        else if (tokenIndex == 1)
        {
            // A second word that reads as an integer makes the packet a response, so a verb must
            // not look like a number. The low eight bits are kept: "-1" becomes 0xFF.
            int32_t status = 0;
            if (ParseIntPrefixed(token, &status))
            {
                m_SCP_IsResponse = true;
                m_SCP_Status = static_cast<STATUS_T>(status & 0xFF);
            }
            else
            {
                m_SCP_Verb = token.toUpper();
            }
        }
        else
        {
            m_SCP_Args.append(token);
        }
        ++tokenIndex;
        pos = stop;
        // A run of blanks counts as one separator, so no empty argument arises.
        while (pos < end && IsBlank(data[pos]))
            ++pos;
    } while (pos < end);

    if (bar > 0)
        m_SCP_Binary = bytes.mid(bar + 1);
}

// Arguments are joined by single blanks without quoting, so one that contains blanks is read back
// as several.
QByteArray SCP::GetFullSCP() const
{
    QByteArray out;
    out.reserve(64 + m_SCP_Binary.size());
    out += m_SCP_Noun.toUtf8();
    out += ' ';
    if (m_SCP_IsResponse)
        out += StatusText(m_SCP_Status).toLatin1();
    else
        out += m_SCP_Verb.toUtf8();
    if (!m_SCP_Args.isEmpty())
    {
        out += ' ';
        out += m_SCP_Args.join(QLatin1Char(' ')).toUtf8();
    }
    if (!m_SCP_Binary.isEmpty())
    {
        out += " |";
        out += m_SCP_Binary;
    }
    // Done last, so that the cipher covers the binary part too.
    if (m_SCP_DoEncrypt)
    {
        const CipherFunc encrypt = s_Encrypt;
        if (encrypt == nullptr)
            throw STATUS_OP_SECURITY_FAIL;
        out = encrypt(out);
    }
    return out;
}

QString SCP::GetStatusString() const
{
    return StatusText(m_SCP_Status);
}

void SCP::RefuseLeftovers() const
{
    if (!m_SCP_Args.isEmpty())
        throw STATUS_BAD_CMD_FORMAT;
}

// Turns a command into its own answer; the noun, cipher flag and connection kind stay. The
// leftover test must come first: it throws before any field has changed, and once the list is
// cleared it would find nothing.
void SCP::Respond(STATUS_T status, bool verifyEmpty)
{
    if (verifyEmpty)
        RefuseLeftovers();
    if (m_SCP_Noun.isEmpty())
        m_SCP_Noun = QStringLiteral("UNKNOWN");
    m_SCP_Verb.clear();
    m_SCP_Args.clear();
    m_SCP_Binary.clear();
    m_SCP_Status = status;
    m_SCP_IsResponse = true;
}

// Puts the second word back as the first argument, for nouns followed directly by arguments. A
// number there was parsed as a status, so it returns in hexadecimal: "5" comes back as "0x05".
void SCP::MakeVerbless()
{
    if (m_SCP_IsResponse)
        m_SCP_Args.prepend(StatusText(m_SCP_Status));
    else if (!m_SCP_Verb.isEmpty())
        m_SCP_Args.prepend(m_SCP_Verb);
    m_SCP_Verb.clear();
    m_SCP_Status = STATUS_OK;
}

QString SCP::NextArgString()
{
    if (m_SCP_Args.isEmpty())
        throw STATUS_BAD_CMD_FORMAT;
    return m_SCP_Args.takeFirst();
}

QString SCP::NextArgString(const QString& defaultValue)
{
    if (m_SCP_Args.isEmpty())
        return defaultValue;
    return m_SCP_Args.takeFirst();
}

// Uses the strict grammar, and removes the argument only after it has parsed, so a refused one is
// still first in the list.
int32_t SCP::NextArgInt()
{
    if (m_SCP_Args.isEmpty())
        throw STATUS_BAD_CMD_FORMAT;
    int32_t value = 0;
    if (!ParseIntStrict(m_SCP_Args.first(), &value))
        throw STATUS_BAD_CMD_FORMAT;
    m_SCP_Args.removeFirst();
    return value;
}

// The default stands in for a missing argument only; an unreadable one still throws. The grammar
// is the prefixed one, so "010" gives 8 here and 10 in the overload without a default.
int32_t SCP::NextArgInt(int32_t defaultValue)
{
    if (m_SCP_Args.isEmpty())
        return defaultValue;
    int32_t value = 0;
    if (!ParseIntPrefixed(m_SCP_Args.first().toLower(), &value))
        throw STATUS_BAD_CMD_FORMAT;
    m_SCP_Args.removeFirst();
    return value;
}

double SCP::NextArgDouble()
{
    if (m_SCP_Args.isEmpty())
        throw STATUS_BAD_CMD_FORMAT;
    bool ok = false;
    const double value = m_SCP_Args.first().toDouble(&ok);
    if (!ok)
        throw STATUS_BAD_CMD_FORMAT;
    m_SCP_Args.removeFirst();
    return value;
}

double SCP::NextArgDouble(double defaultValue)
{
    if (m_SCP_Args.isEmpty())
        return defaultValue;
    return NextArgDouble();
}

double SCP::NextArgFiniteDouble()
{
    // Text that is no number converts to 0 here and passes as finite; NextArgDouble then refuses
    // it, as it does a missing argument.
    if (!m_SCP_Args.isEmpty() && !std::isfinite(m_SCP_Args.first().toDouble()))
        throw STATUS_BAD_CMD_FORMAT;
    return NextArgDouble();
}

// Bit 0 of options lets a missing argument mean the first item. Table words must be upper case,
// since the argument is raised before the comparison.
int32_t SCP::NextArgIdFromList(const StringLookupTableItem* items, int32_t numItems, int32_t options)
{
    if (items == nullptr || numItems <= 0)
        throw STATUS_BOOM_BAD_INDEX;
    if (m_SCP_Args.isEmpty())
    {
        if (options & 1)
            return items[0].id;
        throw STATUS_BAD_CMD_FORMAT;
    }
    const QString word = m_SCP_Args.takeFirst().toUpper();
    for (int32_t i = 0; i < numItems; ++i)
    {
        if (word == QLatin1String(items[i].item))
            return items[i].id;
    }
    // A word that matches no item may be a plain decimal id, which is returned without being
    // compared with the ids in the table.
    bool ok = false;
    const int32_t value = word.toInt(&ok, 10);
    if (!ok)
        throw STATUS_BAD_CMD_FORMAT;
    return value;
}

// Same grammar as NextArgInt with a default, so a true result means that call will succeed.
bool SCP::NextArgIsNum() const
{
    int32_t value = 0;
    return !m_SCP_Args.isEmpty() && ParseIntPrefixed(m_SCP_Args.first().toLower(), &value);
}

bool SCP::NextArgIsDouble() const
{
    bool ok = false;
    if (!m_SCP_Args.isEmpty())
        m_SCP_Args.first().toLower().toDouble(&ok);
    return ok;
}

QString SCP::GetArgString(int32_t index) const
{
    if (index < 0 || index >= m_SCP_Args.size())
        throw STATUS_BAD_CMD_FORMAT;
    return m_SCP_Args.at(index);
}

// Unreadable text gives 0, whereas an index out of range throws from GetArgString. Nothing is
// removed from the list.
int32_t SCP::GetArgInt(int32_t index) const
{
    int32_t value = 0;
    if (!ParseIntPrefixed(GetArgString(index).toLower(), &value))
        return 0;
    return value;
}

double SCP::GetArgDouble(int32_t index) const
{
    return GetArgString(index).toDouble();
}

// Empty text is skipped: it would add only a blank, which the parser drops.
void SCP::AppendArgString(const QString& text)
{
    if (!text.isEmpty())
        m_SCP_Args.append(text);
}

void SCP::AppendArgInt(int32_t value)
{
    m_SCP_Args.append(QString::number(value));
}

void SCP::AppendArgUint32(uint32_t value)
{
    m_SCP_Args.append(QString::number(value));
}

void SCP::AppendArgInt64(int64_t value)
{
    m_SCP_Args.append(QString::number(static_cast<qlonglong>(value)));
}

void SCP::AppendArgUint64(uint64_t value)
{
    m_SCP_Args.append(QString::number(static_cast<qulonglong>(value)));
}

void SCP::AppendArgIntVector(const QVector<int32_t>& values)
{
    for (int32_t v : values)
        AppendArgInt(v);
}

void SCP::AppendArgHex(uint32_t value, int32_t bytes)
{
    // Clamped to 0 to 4 bytes. Four has its own case below because shifting a 32-bit value by 32
    // is undefined. 0x1234 with one byte gives "0x34"; 10 with two gives "0x000A".
    const int32_t width = bytes < 0 ? 0 : (bytes > 4 ? 4 : bytes);
    const uint32_t masked = width >= 4 ? value : (value & ((uint32_t(1) << (width * 8)) - 1));
    // Only the digits are raised; the prefix keeps its lower-case x, which the strict grammar
    // needs.
    m_SCP_Args.append(QStringLiteral("0x") +
                      QStringLiteral("%1").arg(masked, width * 2, 16, QLatin1Char('0')).toUpper());
}

void SCP::AppendArgDouble(double value, int32_t decimals)
{
    // Up to 6, decimals counts places after the point: 1.5 with 2 gives "1.50". Above that it
    // counts significant digits, and trailing zeros are dropped: 1234.5 with 8 gives "1234.5".
    if (decimals <= 6)
        m_SCP_Args.append(QString::number(value, 'f', decimals < 0 ? 0 : decimals));
    else
        m_SCP_Args.append(QString::number(value, 'g', decimals));
}

void SCP::AppendArgDoubleVector(const DoubleVector& values, int32_t decimals)
{
    for (double v : values)
        AppendArgDouble(v, decimals);
}

// The whole list becomes one argument, each item on its own indented line.
void SCP::AppendArgStringList(const QStringList& list)
{
    if (list.isEmpty())
        return;
    QString arg;
    for (const QString& item : list)
    {
        arg += QLatin1String("\n  ");
        arg += item;
    }
    m_SCP_Args.append(arg);
}

void SCP::AppendArgStringsFromList(const StringLookupTableItem* items, int32_t endIndex,
                                   int32_t startingIndex)
{
    if (items == nullptr || startingIndex > endIndex || startingIndex < 0)
        return;
    QString arg;
    // endIndex is included, so 0 to 2 gives three lines. The caller must keep it inside the table,
    // whose size is not passed.
    for (int32_t i = startingIndex; i <= endIndex; ++i)
    {
        arg += QLatin1String("\n  ");
        arg += QString::fromUtf8(items[i].item);
    }
    m_SCP_Args.append(arg);
}

void SCP::AppendArgStringFromList(int32_t id, const StringLookupTableItem* items, int32_t numItems)
{
    for (int32_t i = 0; items != nullptr && i < numItems; ++i)
    {
        if (items[i].id == id)
        {
            m_SCP_Args.append(QString::fromUtf8(items[i].item));
            return;
        }
    }
    // Also reached with a null table, so exactly one argument is added in every case.
    m_SCP_Args.append(QStringLiteral("UNKNOWN"));
}

// Text stops at the first zero byte. Unlike AppendArgString, an empty result is still added as an
// argument.
void SCP::AppendArgByteArray(const QByteArray& bytes)
{
    const int zero = bytes.indexOf('\0');
    m_SCP_Args.append(QString::fromUtf8(bytes.constData(), zero < 0 ? bytes.size() : zero));
}
