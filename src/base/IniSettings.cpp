/*
 * Turns INI bytes into a sorted map from full key ("section/key") to typed value, lets callers
 * read and edit that map, and turns it back into INI bytes. The constructor gathers the raw lines
 * of each section, then ParseSection runs each line through UnescapeKey, UnescapeValue and
 * StringToVariant into m_Keys. ToBytes goes the other way with VariantToString, EscapeString and
 * EscapeKey, so a change to one side's rules needs the same change on the other. The accessors put
 * m_GroupPrefix, kept by beginGroup and endGroup, before the caller's key. Bad input doesn't stop
 * the parse: it sets m_Status and the rest is still read.
 */
#include "IniSettings.h"

#include <QDataStream>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QTextCodec>
#include <QtEndian>

#include <algorithm>
#include <cstring>

// The reading and the writing follow QSettings' INI rules on this system (keys
// case-sensitive, no memory of the original key order): a line ends at a line
// break outside quotes unless a backslash continues it, ';' first on a line
// makes it a comment, '\' in a key stands for '/', "%XX" and "%UXXXX" for other
// characters, values take C escapes, quotes and comma lists.

namespace
{
// Upper case, for the escapes in keys. The \x escapes in values come from QByteArray::number and
// are lower case; both read back alike.
const char HEX_DIGITS[] = "0123456789ABCDEF";

// Line breaks count as blanks here, which is how NextLine gets past empty lines. Trimming inside a
// line tests for space and tab by itself.
bool IsBlank(char c)
{
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

// Must name exactly the characters that the switch in NextLine handles: one added here without a
// case of its own would land in the default branch and be treated as ';'.
bool EndsARun(char c)
{
    return c == '\n' || c == '\r' || c == '"' || c == ';' || c == '=' || c == '\\';
}

// Qt owns the codec, so callers must not delete it. Elsewhere in this code a null codec means that
// bytes are read as Latin-1.
QTextCodec* Utf8()
{
    return QTextCodec::codecForName("UTF-8");
}

// Where a logical line lies in the data given to NextLine. The offsets, m_Equals among them, count
// from the start of that data, not from the start of the line.
struct Line
{
    int m_Start = 0;
    int m_Length = 0;
    int m_Equals = -1; // the first '=' outside quotes, or -1
};

// The next logical line from pos on: blanks and empty lines before it and whole
// comment lines skipped; quotes and a backslash before a line break carry it
// over the break. False when no line is left.
bool NextLine(const QByteArray& data, int& pos, Line& line)
{
    const int n = data.size();
    const char* d = data.constData();
    bool quoted = false;
    line.m_Equals = -1;
    int start = pos;
    while (start < n && IsBlank(d[start]))
        ++start;
    int i = start;
    bool ended = false;
    while (i < n && !ended)
    {
        // From here i stands one past ch: i - 1 is the place of ch, and i == start + 1 means that
        // ch is the line's first character.
        const char ch = d[i++];
        if (!EndsARun(ch))
            continue;
        switch (ch)
        {
        case '=':
            // Later '=' characters belong to the value: "a=b=c" is key "a" with value "b=c".
            if (!quoted && line.m_Equals == -1)
                line.m_Equals = i - 1;
            break;
        case '\n':
        case '\r':
            if (i == start + 1)
                ++start;
            else if (!quoted)
            {
                // The line break is left unread, so it stays out of m_Length; the next call skips
                // it as a blank.
                --i;
                ended = true;
            }
            break;
        case '\\':
            if (i < n)
            {
                // The character after a backslash is consumed without going through the switch, so
                // \" doesn't toggle the quotes and an escaped line break doesn't end the line.
                const char escaped = d[i++];
                if (i < n)
                {
                    const char next = d[i];
                    // A CR LF or LF CR pair is one line break. Taking just its first half would
                    // let the second half end a line that the backslash continues.
                    if ((escaped == '\n' && next == '\r') || (escaped == '\r' && next == '\n'))
                        ++i;
                }
            }
            break;
        case '"':
            quoted = !quoted;
            break;
        default: // ';'
            if (i == start + 1)
            {
                // A whole comment line is dropped, with the blanks after it, and start moves to
                // the next content, so the same call goes on to find a real line.
                while (i < n && d[i] != '\n' && d[i] != '\r')
                    ++i;
                while (i < n && IsBlank(d[i]))
                    ++i;
                start = i;
            }
            else if (!quoted)
            {
                // Outside quotes a ';' ends the line even in its middle. "a=1;b" gives the line
                // "a=1"; as the ';' is left unread, the next call finds it first and skips ";b" as
                // a comment. EscapeString therefore quotes a value holding ';'.
                --i;
                ended = true;
            }
            break;
        }
    }
    pos = i;
    line.m_Start = start;
    line.m_Length = i - start;
    // Reaching the end of the data with nothing after the blanks and comments leaves the length 0,
    // which ends the callers' loops.
    return line.m_Length > 0;
}

// Text known to be Latin-1, appended without a copy of its own.
void AppendLatin1(const QString& text, QByteArray& out)
{
    // Grows out once and fills the new tail. The pointer is taken after the resize because that
    // may move the buffer. Each character is cut to its low byte, so the text must hold nothing
    // above U+00FF.
    const int n = out.size();
    out.resize(n + text.size());
    char* p = out.data() + n;
    for (const QChar c : text)
        *p++ = static_cast<char>(c.unicode());
}

// Compares with ASCII ranges, not with Unicode's notion of a letter, so an accented letter isn't
// plain and gets escaped.
bool IsPlainKeyChar(ushort ch)
{
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' ||
           ch == '-' || ch == '.';
}

// Appends the key to out in a form made of ASCII alone. "a b" becomes "a%20b", U+20AC becomes
// "%U20AC", and "b/c" becomes "b\c" because a section header names just the first part of a key.
// An empty key appends nothing, which ToBytes uses to spot the keys without a section.
void EscapeKey(const QString& key, QByteArray& out)
{
    // Most keys need no escape: taken whole.
    if (std::all_of(key.begin(), key.end(), [](QChar c) { return IsPlainKeyChar(c.unicode()); }))
    {
        AppendLatin1(key, out);
        return;
    }
    for (const QChar c : key)
    {
        uint ch = c.unicode();
        if (ch == '/')
            out += '\\';
        else if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                 ch == '_' || ch == '-' || ch == '.')
            out += static_cast<char>(ch);
        else if (ch <= 0xFF)
        {
            out += '%';
            out += HEX_DIGITS[ch / 16];
            out += HEX_DIGITS[ch % 16];
        }
        else
        {
            char code[4];
            // Filled from the last digit back, as the lowest four bits come off first: 0x20AC
            // yields C, A, 0, 2, stored as "20AC".
            for (int i = 3; i >= 0; --i, ch >>= 4)
                code[i] = HEX_DIGITS[ch % 16];
            out += "%U";
            out.append(code, 4);
        }
    }
}

// Appends the key in [from, to) to out and keeps what out already holds, as ParseSection passes in
// the section prefix. No codec is involved: even when values are UTF-8, a raw byte in a key
// becomes the character of the same number.
void UnescapeKey(const QByteArray& data, int from, int to, QString& out)
{
    const char* d = data.constData();
    if (std::none_of(d + from, d + to, [](char c) { return c == '\\' || c == '%'; }))
    {
        out += QLatin1String(d + from, to - from);
        return;
    }
    int i = from;
    while (i < to)
    {
        const int ch = static_cast<uchar>(data.at(i));
        if (ch == '\\')
        {
            out += QLatin1Char('/');
            ++i;
            continue;
        }
        // A '%' at the very end has nothing after it to look at; testing for that here keeps the
        // read of i + 1 below inside the key.
        if (ch != '%' || i == to - 1)
        {
            out += QLatin1Char(static_cast<char>(ch));
            ++i;
            continue;
        }
        int digits = 2;
        int first = i + 1;
        // Just the capital 'U' marks the four-digit form; any other character counts as the first
        // of two digits.
        if (data.at(i + 1) == 'U')
        {
            ++first;
            digits = 4;
        }
        bool ok = false;
        // An escape cut short by the end of the key leaves ok false, so its digits are never taken
        // from beyond to, where the '=' and the value lie.
        const int code = first + digits > to ? 0 : data.mid(first, digits).toInt(&ok, 16);
        if (!ok)
        {
            // Not an escape: the '%' stands for itself.
            out += QLatin1Char('%');
            ++i;
            continue;
        }
        out += QChar(static_cast<ushort>(code));
        // Continues after the digits. In "a%20b" the '%' is at 1, the digits start at 2, and the
        // loop goes on at 4 with the 'b'.
        i = first + digits;
    }
}

// Appends text to out so that UnescapeValue gives the same text back. Quotes are decided last,
// since whether they are needed depends on the whole text. An empty text appends nothing and the
// line ends at its '='.
void EscapeString(const QString& text, QByteArray& out, QTextCodec* codec)
{
    // Printable ASCII without quotes, backslashes, separators or blanks at
    // its ends is written as it is.
    const bool plain = !text.isEmpty() && text.front() != QLatin1Char(' ') &&
                       text.back() != QLatin1Char(' ') &&
                       std::all_of(text.begin(), text.end(),
                                   [](QChar c)
                                   {
                                       const ushort ch = c.unicode();
                                       return ch >= 0x20 && ch < 0x7F && ch != ';' && ch != ',' &&
                                              ch != '=' && ch != '"' && ch != '\\';
                                   });
    if (plain)
    {
        AppendLatin1(text, out);
        return;
    }
    bool needsQuotes = false;
    bool escapeNextIfDigit = false;
    // These two forms carry raw bytes as characters up to 0xFF. Encoding them as UTF-8 would turn
    // one byte into two, so from 0x7F up they are written as \x escapes instead.
    const bool useCodec = codec && !text.startsWith(QLatin1String("@ByteArray(")) &&
                          !text.startsWith(QLatin1String("@Variant("));
    // out already holds the key and perhaps earlier list elements; the quotes and the test for
    // blanks concern just the part from here on.
    const int startPos = out.size();
    const QChar* unicode = text.unicode();
    for (int i = 0; i < text.size(); ++i)
    {
        const uint ch = unicode[i].unicode();
        if (ch == ';' || ch == ',' || ch == '=')
            needsQuotes = true;
        // A hex escape runs on while hex digits follow: one that follows it is escaped too.
        if (escapeNextIfDigit &&
            ((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F')))
        {
            out += "\\x" + QByteArray::number(ch, 16);
            // The flag stays set, so a whole run of hex digits is escaped. U+0001 followed by "b"
            // becomes "\x1\x62"; a bare "b" would be read as part of the escape, giving 0x1b.
            continue;
        }
        escapeNextIfDigit = false;
        switch (ch)
        {
        case '\0':
            out += "\\0";
            // "\0" is read as an octal escape, which would also swallow digits that follow it.
            escapeNextIfDigit = true;
            break;
        case '\a':
            out += "\\a";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\v':
            out += "\\v";
            break;
        case '"':
        case '\\':
            out += '\\';
            out += static_cast<char>(ch);
            break;
        default:
            if (ch <= 0x1F || (ch >= 0x7F && !useCodec))
            {
                out += "\\x" + QByteArray::number(ch, 16);
                escapeNextIfDigit = true;
            }
            else if (useCodec)
                out += codec->fromUnicode(&unicode[i], 1);
            else
                out += static_cast<char>(ch);
        }
    }
    // Without quotes a ';' would end the line, a ',' would split the value into a list, and blanks
    // at either end would be trimmed on reading. Quotes within the text were escaped above, so
    // this pair is the only one that counts.
    if (needsQuotes || (startPos < out.size() && (out.at(startPos) == ' ' || out.at(out.size() - 1) == ' ')))
    {
        out.insert(startPos, '"');
        out += '"';
    }
}

// A digit's value in base 8 or 16 (either case), or -1.
int DigitValue(char c, int base)
{
    if (c >= '0' && c <= '9')
        return c - '0' < base ? c - '0' : -1;
    if (base == 16 && c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// limit is the length that must stay. Blanks before it came from an escape or were otherwise
// fixed; in "a\x20 " the escaped blank is kept and the plain one after it goes.
void ChopTrailingBlanks(QString& text, int limit)
{
    int n = text.size() - 1;
    while (n >= limit && (text.at(n) == QLatin1Char(' ') || text.at(n) == QLatin1Char('\t')))
        text.truncate(n--);
}

// A value: one text, or a list when a comma outside quotes splits it (true).
bool UnescapeValue(const QByteArray& data, int from, int to, QString& text, QStringList& list,
                   QTextCodec* codec)
{
    static const char ESCAPES[][2] = {{'a', '\a'}, {'b', '\b'},  {'f', '\f'}, {'n', '\n'},
                                      {'r', '\r'}, {'t', '\t'},  {'v', '\v'}, {'"', '"'},
                                      {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
    enum State
    {
        // eNormal reads ordinary text and dispatches on special characters, eHex and eOctal
        // collect an escape's digits, eSkipBlanks drops the blanks before an element or after a
        // closing quote.
        eSkipBlanks,
        eNormal,
        eHex,
        eOctal,
        eEnd
    };
    // Most values hold nothing to unescape: the text between the blanks at its ends.
    const char* d = data.constData();
    // The shortcut takes bytes as Latin-1, so it is open just to values without a codec; UTF-8
    // text has to pass through the decoding below.
    if (!codec && std::none_of(d + from, d + to, [](char c) { return c == '\\' || c == '"' || c == ','; }))
    {
        while (from < to && (d[from] == ' ' || d[from] == '\t'))
            ++from;
        while (to > from && (d[to - 1] == ' ' || d[to - 1] == '\t'))
            --to;
        text += QLatin1String(d + from, to - from);
        return false;
    }
    bool isList = false;
    bool inQuotes = false;
    // Set once the current element has had a quote: its blanks at the end are then part of the
    // value and stay. A comma resets it for the next element.
    bool currentQuoted = false;
    char16_t escaped = 0;
    // Length of text that ChopTrailingBlanks may not go below; moved up after each escape and each
    // skip of blanks.
    int chopLimit = 0;
    int i = from;
    State state = eSkipBlanks;
    while (state != eEnd)
    {
        switch (state)
        {
        case eSkipBlanks:
            while (i < to && (data.at(i) == ' ' || data.at(i) == '\t'))
                ++i;
            state = eNormal;
            // What is in the text so far is fixed, for instance the content of quotes that have
            // just closed.
            chopLimit = text.size();
            break;
        case eNormal:
        {
            if (i >= to)
            {
                if (!currentQuoted)
                    ChopTrailingBlanks(text, chopLimit);
                state = eEnd;
                break;
            }
            const char ch = data.at(i);
            if (ch == '\\')
            {
                ++i;
                if (i >= to)
                {
                    state = eEnd;
                    break;
                }
                const char code = data.at(i++);
                bool simple = false;
                // The inner break leaves just this loop, so simple carries the result out to the
                // switch.
                for (const auto& e : ESCAPES)
                {
                    if (code == e[0])
                    {
                        text += QLatin1Char(e[1]);
                        simple = true;
                        break;
                    }
                }
                if (simple)
                {
                    chopLimit = text.size();
                    break;
                }
                if (code == 'x')
                {
                    escaped = 0;
                    if (i >= to)
                    {
                        state = eEnd;
                        break;
                    }
                    // The digit is only looked at, not consumed: eHex reads it again, starting
                    // from 0. Without a hex digit here, the "\x" is dropped and what follows is
                    // ordinary text.
                    const char d = data.at(i);
                    if ((d >= '0' && d <= '9') || (d >= 'A' && d <= 'F') || (d >= 'a' && d <= 'f'))
                    {
                        state = eHex;
                        break;
                    }
                }
                else if (code >= '0' && code <= '7')
                {
                    // The first octal digit is already consumed, so it is the starting value.
                    // "\101" goes 1, then 1*8+0 = 8, then 8*8+1 = 65, which is 'A'.
                    escaped = static_cast<char16_t>(code - '0');
                    state = eOctal;
                    break;
                }
                else if (code == '\n' || code == '\r')
                {
                    // A backslash before a line break joins the lines: neither goes into the text,
                    // and a pair of differing break characters is skipped as one, just as in
                    // NextLine.
                    if (i < to)
                    {
                        const char next = data.at(i);
                        if ((next == '\n' || next == '\r') && next != code)
                            ++i;
                    }
                }
                // Any other escaped character is dropped.
                chopLimit = text.size();
                break;
            }
            if (ch == '"')
            {
                ++i;
                currentQuoted = true;
                inQuotes = !inQuotes;
                // Blanks between a closing quote and the next comma, or the end, are no part of
                // the value.
                if (!inQuotes)
                    state = eSkipBlanks;
                break;
            }
            if (ch == ',' && !inQuotes)
            {
                // The element is complete: trim it, store it and start the next with empty text.
                // "a, b" stores "a" here, and "b" is added after the loop, as no comma follows it.
                if (!currentQuoted)
                    ChopTrailingBlanks(text, chopLimit);
                if (!isList)
                {
                    isList = true;
                    list.clear();
                }
                list.append(text);
                text.clear();
                currentQuoted = false;
                ++i;
                state = eSkipBlanks;
                break;
            }
            // Starts one further on because the character at i is ordinary text by now, even if it
            // is a comma inside quotes; the next comma then starts a new run.
            int j = i + 1;
            while (j < to && data.at(j) != '\\' && data.at(j) != '"' && data.at(j) != ',')
                ++j;
            // The run is decoded in one piece so that the bytes of a UTF-8 character stay
            // together. The characters that end a run are ASCII, which can't occur inside a
            // multi-byte sequence.
            if (codec)
                text += codec->toUnicode(data.constData() + i, j - i);
            else
                text += QLatin1String(data.constData() + i, j - i);
            i = j;
            break;
        }
        case eHex:
        case eOctal:
        {
            // An escape's digits run on until one is not of its base.
            if (i >= to)
            {
                text += QChar(escaped);
                state = eEnd;
                break;
            }
            const int digit = DigitValue(data.at(i), state == eHex ? 16 : 8);
            if (digit >= 0)
            {
                // Digits beyond 16 bits push the highest ones out: \x12345 ends as 0x2345.
                escaped = static_cast<char16_t>(escaped * (state == eHex ? 16 : 8) + digit);
                ++i;
            }
            else
            {
                text += QChar(escaped);
                state = eNormal;
                chopLimit = text.size();
            }
            break;
        }
        case eEnd:
            break;
        }
    }
    // text still holds the last element. Without a comma nothing is added, and the caller takes
    // text instead of list.
    if (isList)
        list.append(text);
    return isList;
}

// idx is the position of the '(': 5 in "@Size(3 4)", which gives "3" and "4". Two blanks in a row
// give an empty item, so the count no longer fits and StringToVariant keeps the line as plain
// text.
QStringList SplitArgs(const QString& s, int idx)
{
    QStringList result;
    QString item;
    for (++idx; idx < s.size(); ++idx)
    {
        const QChar c = s.at(idx);
        if (c == QLatin1Char(')'))
            result.append(item);
        else if (c == QLatin1Char(' '))
        {
            result.append(item);
            item.clear();
        }
        else
            item.append(c);
    }
    return result;
}

// The "@Variant(" form QSettings writes for a value it has no text for, as a
// 4.0 data stream: the type as a big-endian 32-bit number, then the value.
// Only the fixed-size numbers (what a float setting is written as) are read,
// each from exactly its own bytes, by hand: the stream's own reader would
// take a file's counts and nesting at their word. Anything else is no value
// our files hold. An invalid variant when the text is not such a number.
QVariant FixedSizeVariant(const QString& s)
{
    // 9 is the length of "@Variant(", and one more is left out for the ')'. Each character stands
    // for one byte, so Latin-1 gives the streamed bytes back.
    const QByteArray bytes = s.midRef(9, s.size() - 10).toLatin1();
    if (bytes.size() < 4)
        return QVariant();
    const uchar* p = reinterpret_cast<const uchar*>(bytes.constData());
    const quint32 type = qFromBigEndian<quint32>(p);
    const uchar* v = p + 4;
    // What is left after the type number. Each case demands its exact size, so a short or overlong
    // value is refused before its bytes are read.
    const int size = bytes.size() - 4;
    // The numbers by their 4.0 stream type: bool, int, uint, qlonglong,
    // qulonglong, double, then long, short, char, ulong, ushort, uchar, float.
    switch (type)
    {
    case 1:
        return size == 1 ? QVariant(v[0] != 0) : QVariant();
    case 2:
        return size == 4 ? QVariant(qFromBigEndian<qint32>(v)) : QVariant();
    case 3:
        return size == 4 ? QVariant(qFromBigEndian<quint32>(v)) : QVariant();
    case 4:
        return size == 8 ? QVariant(qFromBigEndian<qint64>(v)) : QVariant();
    case 5:
        return size == 8 ? QVariant(qFromBigEndian<quint64>(v)) : QVariant();
    case 6:
    {
        if (size != 8)
            return QVariant();
        // The byte order is put right on an integer of the same size and the bits are then copied,
        // since reading a double through a pointer to other data isn't allowed in C++.
        const quint64 bits = qFromBigEndian<quint64>(v);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return QVariant(d);
    }
    case 129:
        // This form holds a long in eight bytes. Where long has 32 bits, the cast keeps the lower
        // half.
        return size == 8 ? QVariant::fromValue(static_cast<long>(qFromBigEndian<qint64>(v))) : QVariant();
    case 130:
        return size == 2 ? QVariant::fromValue(qFromBigEndian<qint16>(v)) : QVariant();
    case 131:
        return size == 1 ? QVariant::fromValue(static_cast<char>(v[0])) : QVariant();
    case 132:
        return size == 8 ? QVariant::fromValue(static_cast<ulong>(qFromBigEndian<quint64>(v))) : QVariant();
    case 133:
        return size == 2 ? QVariant::fromValue(qFromBigEndian<quint16>(v)) : QVariant();
    case 134:
        return size == 1 ? QVariant::fromValue(static_cast<uchar>(v[0])) : QVariant();
    case 135:
    {
        if (size != 4)
            return QVariant();
        // For example the bytes 00 00 00 87 3F C0 00 00 have type 0x87 = 135 and bits 0x3FC00000,
        // which is 1.5.
        const quint32 bits = qFromBigEndian<quint32>(v);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return QVariant(f);
    }
    default:
        return QVariant();
    }
}

// A value's text as its typed value. A typed form that is no value of ours
// (a streamed form other than a number, "@DateTime(", which no saver writes)
// stays the line's text and marks the file damaged.
QVariant StringToVariant(const QString& s, bool* damaged)
{
    // Every typed form and the doubled '@' start with this character, so other text is a plain
    // string, digits included.
    if (!s.startsWith(QLatin1Char('@')))
        return QVariant(s);
    if (s.endsWith(QLatin1Char(')')))
    {
        // 11 is the length of the prefix, and 12 counts the ')' as well: "@ByteArray(ab)" has 14
        // characters, so 2 are taken from position 11.
        if (s.startsWith(QLatin1String("@ByteArray(")))
            return QVariant(s.midRef(11, s.size() - 12).toLatin1());
        if (s.startsWith(QLatin1String("@String(")))
            return QVariant(s.midRef(8, s.size() - 9).toString());
        if (s.startsWith(QLatin1String("@Variant(")))
        {
            const QVariant number = FixedSizeVariant(s);
            if (number.isValid())
                return number;
            *damaged = true;
            return QVariant(s);
        }
        if (s.startsWith(QLatin1String("@DateTime(")))
        {
            *damaged = true;
            return QVariant(s);
        }
        if (s.startsWith(QLatin1String("@Rect(")))
        {
            const QStringList args = SplitArgs(s, 5);
            // A wrong number of parts falls through to the plain string below, without marking the
            // file damaged. A part that is no number becomes 0.
            if (args.size() == 4)
                return QVariant(QRect(args[0].toInt(), args[1].toInt(), args[2].toInt(), args[3].toInt()));
        }
        else if (s.startsWith(QLatin1String("@Size(")))
        {
            const QStringList args = SplitArgs(s, 5);
            if (args.size() == 2)
                return QVariant(QSize(args[0].toInt(), args[1].toInt()));
        }
        else if (s.startsWith(QLatin1String("@Point(")))
        {
            const QStringList args = SplitArgs(s, 6);
            if (args.size() == 2)
                return QVariant(QPoint(args[0].toInt(), args[1].toInt()));
        }
        else if (s == QLatin1String("@Invalid()"))
            return QVariant();
    }
    // Undoes the '@' that VariantToString puts before a text starting with one: "@@x" is the text
    // "@x". No typed form can match such a text, as they have a letter after the first '@'.
    if (s.startsWith(QLatin1String("@@")))
        return QVariant(s.mid(1));
    return QVariant(s);
}

// Gives a QStringList if the elements are all plain texts, or a QVariantList as soon as one starts
// with a single '@'.
QVariant StringListToVariant(const QStringList& parts, bool* damaged)
{
    QStringList texts = parts;
    for (int i = 0; i < texts.size(); ++i)
    {
        if (!texts.at(i).startsWith(QLatin1Char('@')))
            continue;
        if (texts.at(i).size() >= 2 && texts.at(i).at(1) == QLatin1Char('@'))
        {
            texts[i].remove(0, 1);
            continue;
        }
        // One typed element makes every element a value of its own.
        QVariantList values;
        values.reserve(parts.size());
        // Goes back to parts, not texts: StringToVariant takes off a doubled '@' itself, and
        // elements already stripped in texts would lose a second one.
        for (const QString& part : parts)
            values.append(StringToVariant(part, damaged));
        return values;
    }
    return texts;
}

QString StreamedText(const char* spec, const QVariant& v, QDataStream::Version version)
{
    QByteArray bytes;
    {
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        stream.setVersion(version);
        stream << v;
    }
    // The size is passed along because the bytes hold zeros, such as the upper bytes of the type
    // number, which would otherwise end the string.
    return QLatin1String(spec) + QLatin1String(bytes.constData(), bytes.size()) + QLatin1Char(')');
}

// The text that StringToVariant turns back into the value. Numbers and bools are written bare and
// so come back as strings: int 5 becomes "5". A float isn't among the listed types and takes the
// streamed form at the end.
QString VariantToString(const QVariant& v)
{
    switch (v.userType())
    {
    case QMetaType::UnknownType:
        return QStringLiteral("@Invalid()");
    case QMetaType::QByteArray:
    {
        const QByteArray bytes = v.toByteArray();
        return QLatin1String("@ByteArray(") + QLatin1String(bytes.constData(), bytes.size()) +
               QLatin1Char(')');
    }
    case QMetaType::QString:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Bool:
    case QMetaType::Double:
    case QMetaType::QKeySequence:
    {
        QString text = v.toString();
        // A text holding U+0000 is wrapped in "@String(", which also keeps a leading '@' from
        // being misread, so no doubling is needed there.
        if (text.contains(QChar::Null))
            return QLatin1String("@String(") + text + QLatin1Char(')');
        if (text.startsWith(QLatin1Char('@')))
            text.prepend(QLatin1Char('@'));
        return text;
    }
    case QMetaType::QRect:
    {
        const QRect r = v.toRect();
        return QString::asprintf("@Rect(%d %d %d %d)", r.x(), r.y(), r.width(), r.height());
    }
    case QMetaType::QSize:
    {
        const QSize s = v.toSize();
        return QString::asprintf("@Size(%d %d)", s.width(), s.height());
    }
    case QMetaType::QPoint:
    {
        const QPoint p = v.toPoint();
        return QString::asprintf("@Point(%d %d)", p.x(), p.y());
    }
    case QMetaType::QDateTime:
        return StreamedText("@DateTime(", v, QDataStream::Qt_5_6);
    default:
        // The stream version has to stay 4.0: FixedSizeVariant expects this version's type numbers
        // and layout.
        return StreamedText("@Variant(", v, QDataStream::Qt_4_0);
    }
}

// "/a//b/" -> "a/b": no slash first, last or doubled.
QString NormalizedKey(const QString& key)
{
    if (!key.startsWith(QLatin1Char('/')) && !key.endsWith(QLatin1Char('/')) &&
        !key.contains(QLatin1String("//")))
        return key;
    QString result;
    result.reserve(key.size());
    for (const QChar c : key)
    {
        // A slash is dropped at the start or after another slash, so at most one is left over at
        // the end. A key of nothing but slashes becomes empty.
        if (c == QLatin1Char('/') && (result.isEmpty() || result.endsWith(QLatin1Char('/'))))
            continue;
        result += c;
    }
    if (result.endsWith(QLatin1Char('/')))
        result.chop(1);
    return result;
}
} // namespace

IniSettings::IniSettings(const QByteArray& bytes)
{
    int pos = 0;
    const uchar* raw = reinterpret_cast<const uchar*>(bytes.constData());
    if (bytes.size() >= 3 && raw[0] == 0xef && raw[1] == 0xbb && raw[2] == 0xbf)
    {
        // ParseSection then decodes values as UTF-8, and ToBytes encodes them the same way.
        m_Utf8 = true;
        pos = 3;
    }
    // First each section's lines by its name (a section that comes twice gets
    // both parts), then the sections in the order of their names.
    QMap<QString, QByteArray> sections;
    // Empty for the lines before the first header, so they join those of [General], and their keys
    // get no prefix.
    QString current;
    int currentStart = 0;
    const auto endSection = [&](int end)
    {
        // Works on current and currentStart as they stand, so it has to run before a new header
        // changes them. The added line break keeps a second part's first line apart from the first
        // part's last; a spare one is skipped as an empty line.
        QByteArray& part = sections[current];
        if (!part.isEmpty())
            part.append('\n');
        part += bytes.mid(currentStart, end - currentStart);
    };
    Line line;
    while (NextLine(bytes, pos, line))
    {
        // NextLine keeps quoted text and continued lines together, so a '[' within a value isn't
        // taken for a header.
        if (bytes.at(line.m_Start) != '[')
            continue;
        endSection(line.m_Start);
        // The name ends on its own line: a '[' left open is no reason to look further.
        const char* open = bytes.constData() + line.m_Start;
        const char* close = static_cast<const char*>(std::memchr(open, ']', line.m_Length));
        QByteArray name;
        if (close == nullptr)
        {
            // Without a ']' the rest of the line serves as the name and the section is still read.
            m_Status = QSettings::FormatError;
            name = bytes.mid(line.m_Start + 1, line.m_Length - 1);
        }
        else
            name = bytes.mid(line.m_Start + 1, static_cast<int>(close - open) - 1);
        name = name.trimmed();
        current.clear();
        // "[General]" in any case means keys without a section. "[%General]" is a section that
        // really has that name: the '%' is dropped and its keys get the prefix "General/".
        if (name.compare("general", Qt::CaseInsensitive) != 0)
        {
            if (name.compare("%general", Qt::CaseInsensitive) == 0)
                current = QLatin1String(name.constData() + 1);
            else
                UnescapeKey(name, 0, name.size(), current);
            // The slash is part of the prefix, so ParseSection just appends the key to it.
            current += QLatin1Char('/');
        }
        currentStart = pos;
    }
    // No header follows the last section, so it is closed here.
    endSection(bytes.size());
    // Order matters when two sections spell the same full key: "b\c" under [a] and "c" under [a\b]
    // are both "a/b/c". "a/" sorts before "a/b/", so the value from [a\b] replaces the other,
    // wherever the two stand in the file.
    for (auto it = sections.constBegin(); it != sections.constEnd(); ++it)
        ParseSection(it.key(), it.value());
}

// section is empty or ends with '/'. A key that comes twice keeps the value of its last line, as
// the insert replaces the earlier one.
void IniSettings::ParseSection(const QString& section, const QByteArray& data)
{
    QTextCodec* codec = m_Utf8 ? Utf8() : nullptr;
    int pos = 0;
    Line line;
    while (NextLine(data, pos, line))
    {
        if (line.m_Equals == -1)
        {
            // A line without '=' is skipped and marks the file as malformed; the lines after it
            // are still read.
            if (data.at(line.m_Start) != ';')
                m_Status = QSettings::FormatError;
            continue;
        }
        // Blanks between the key and the '=' are no part of the key; those before the key were
        // skipped by NextLine.
        int keyEnd = line.m_Equals;
        while (keyEnd > line.m_Start && (data.at(keyEnd - 1) == ' ' || data.at(keyEnd - 1) == '\t'))
            --keyEnd;
        QString key = section;
        UnescapeKey(data, line.m_Start, keyEnd, key);
        QString text;
        QStringList list;
        bool damaged = false;
        if (UnescapeValue(data, line.m_Equals + 1, line.m_Start + line.m_Length, text, list, codec))
            m_Keys.insert(key, StringListToVariant(list, &damaged));
        else
            m_Keys.insert(key, StringToVariant(text, &damaged));
        // The value is stored all the same; the status just tells the caller that part of the file
        // wasn't understood.
        if (damaged)
            m_Status = QSettings::FormatError;
    }
}

QByteArray IniSettings::ToBytes() const
{
    struct Entry
    {
        QString m_Key;
        // Points into m_Keys, which this const method leaves alone, so the pointers hold until it
        // returns.
        const QVariant* m_Value;
    };
    // A key's first part names its section; the rest is the key within it.
    QMap<QString, QVector<Entry>> sections;
    for (auto it = m_Keys.constBegin(); it != m_Keys.constEnd(); ++it)
    {
        // Only the first slash splits: "a/b/c" goes under [a] as the key "b/c", which EscapeKey
        // writes as "b\c". A key without a slash goes under the empty name, which sorts first, so
        // [General] leads the output.
        const int slash = it.key().indexOf(QLatin1Char('/'));
        if (slash == -1)
            sections[QString()].append({it.key(), &it.value()});
        else
            sections[it.key().left(slash)].append({it.key().mid(slash + 1), &it.value()});
    }
    QTextCodec* codec = m_Utf8 ? Utf8() : nullptr;
    QByteArray out;
    bool first = true;
    for (auto s = sections.constBegin(); s != sections.constEnd(); ++s)
    {
        QByteArray header;
        EscapeKey(s.key(), header);
        if (header.isEmpty())
            header = "[General]";
        else if (header.compare("general", Qt::CaseInsensitive) == 0)
            header = "[%General]";
        else
            header = '[' + header + ']';
        if (!first)
            out += '\n';
        first = false;
        out += header + '\n';
        for (const Entry& e : s.value())
        {
            EscapeKey(e.m_Key, out);
            out += '=';
            const QVariant& v = *e.m_Value;
            if (v.userType() == QMetaType::QStringList ||
                (v.userType() == QMetaType::QVariantList && v.toList().size() != 1))
            {
                const QVariantList values = v.toList();
                // With nothing after the '=' an empty list would read back as an empty string;
                // this form reads back as an invalid variant.
                if (values.isEmpty())
                    out += "@Invalid()";
                for (int i = 0; i < values.size(); ++i)
                {
                    if (i != 0)
                        out += ", ";
                    // Each element is escaped and quoted by itself, so a comma inside one can't be
                    // taken for the separators written here. The blank after a separator is
                    // skipped on reading.
                    EscapeString(VariantToString(values.at(i)), out, codec);
                }
            }
            else
                EscapeString(VariantToString(v), out, codec);
            out += '\n';
        }
    }
    return out;
}

QString IniSettings::ActualKey(const QString& key) const
{
    if (m_GroupPrefix.isEmpty())
        return NormalizedKey(key);
    // The prefix already ends with '/', and the normalized key doesn't start with one, so joining
    // them gives no doubled slash.
    return m_GroupPrefix + NormalizedKey(key);
}

// An empty key gives an invalid variant, not the default. The default is for keys that are
// missing: one stored as "@Invalid()" returns its own invalid value.
QVariant IniSettings::value(const QString& key, const QVariant& defaultValue) const
{
    if (key.isEmpty())
        return QVariant();
    const auto it = m_Keys.constFind(ActualKey(key));
    return it == m_Keys.constEnd() ? defaultValue : it.value();
}

void IniSettings::setValue(const QString& key, const QVariant& value)
{
    if (key.isEmpty())
        return;
    const QString full = ActualKey(key);
    // A value the file already holds in the same words is no change (a
    // number set over the text it was read as): the bytes would be the same.
    const auto it = m_Keys.find(full);
    // The types are compared first because QVariant's == converts: the string "5" equals the int
    // 5. For text read from the file the written form decides: setting int 5 over "5" changes
    // nothing, and the stored value stays a string. Lists are left out of that test, as ToBytes
    // writes their elements one by one.
    if (it != m_Keys.end() &&
        ((it->userType() == value.userType() && *it == value) ||
         (it->userType() == QMetaType::QString && value.userType() != QMetaType::QStringList &&
          value.userType() != QMetaType::QVariantList && VariantToString(value) == it->toString())))
        return;
    m_Keys.insert(full, value);
    m_Changed = true;
}

// Looks for the exact key: with just "a/b" stored, "a" isn't contained.
bool IniSettings::contains(const QString& key) const
{
    return m_Keys.contains(ActualKey(key));
}

void IniSettings::remove(const QString& key)
{
    QString full = NormalizedKey(key);
    // An empty key, or one of nothing but slashes, means the open group itself; with no group open
    // either, everything goes.
    full = full.isEmpty() ? group() : m_GroupPrefix + full;
    if (full.isEmpty())
    {
        clear();
        return;
    }
    // Set even when no key matches, unlike setValue, which leaves the flag alone when nothing
    // changes.
    m_Changed = true;
    // The slash keeps neighbours out: removing "a" takes "a" and "a/x" but leaves "ab". Keys
    // sharing this prefix stand together in the sorted map, so the loop can stop at the first that
    // doesn't match.
    const QString below = full + QLatin1Char('/');
    auto it = m_Keys.lowerBound(below);
    while (it != m_Keys.end() && it.key().startsWith(below))
        it = m_Keys.erase(it);
    m_Keys.remove(full);
}

void IniSettings::clear()
{
    m_Keys.clear();
    m_Changed = true;
}

void IniSettings::beginGroup(const QString& prefix)
{
    const QString name = NormalizedKey(prefix);
    // An empty name is recorded too, so that each endGroup undoes exactly its own beginGroup.
    m_Groups.append(name);
    if (!name.isEmpty())
        m_GroupPrefix += name + QLatin1Char('/');
}

void IniSettings::endGroup()
{
    if (m_Groups.isEmpty())
        return;
    const QString name = m_Groups.takeLast();
    // Takes off the name and its slash: "a/b" had added the four characters "a/b/". An endGroup
    // with no open group has returned above and changes nothing.
    if (!name.isEmpty())
        m_GroupPrefix.chop(name.size() + 1);
}

QString IniSettings::group() const
{
    // Drops the closing slash. With no group open the length is -1, for which left() returns the
    // whole string, here an empty one.
    return m_GroupPrefix.left(m_GroupPrefix.size() - 1);
}

// Walks the keys under the open group and cuts off its prefix. With group "a" and the keys "a/x"
// and "a/y/z", eAllKeys gives "x" and "y/z", eChildKeys "x", and eChildGroups "y".
QStringList IniSettings::ChildrenOf(Children which) const
{
    QStringList result;
    for (auto it = m_Keys.lowerBound(m_GroupPrefix);
         it != m_Keys.constEnd() && it.key().startsWith(m_GroupPrefix); ++it)
    {
        QString rest = it.key().mid(m_GroupPrefix.size());
        const int slash = rest.indexOf(QLatin1Char('/'));
        if (which == eChildKeys && slash != -1)
            continue;
        if (which == eChildGroups)
        {
            if (slash == -1)
                continue;
            rest.truncate(slash);
        }
        // Leaves out the repeats that follow each other, as "a/y/1" and "a/y/2" both give the
        // group "y", and so keeps the list short before the sort.
        if (result.isEmpty() || result.constLast() != rest)
            result.append(rest);
    }
    // Keys below a group may sort between a key and its group's other keys ("a-b" between "a/x" and "a/y").
    std::sort(result.begin(), result.end());
    // std::unique drops equal neighbours only, so it has to come after the sort.
    result.erase(std::unique(result.begin(), result.end()), result.end());
    return result;
}

QStringList IniSettings::allKeys() const
{
    return ChildrenOf(eAllKeys);
}

QStringList IniSettings::childKeys() const
{
    return ChildrenOf(eChildKeys);
}

QStringList IniSettings::childGroups() const
{
    return ChildrenOf(eChildGroups);
}
