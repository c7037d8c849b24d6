// SCP::SetFullSCP on arbitrary payloads, then every argument reader on the
// packet. A parsed packet matches a plain reading of its payload, composes into
// a payload that re-parses to the same packet, and every reader either takes
// exactly one argument or fails with its status. Enciphered payloads go through
// a stand-in cipher of the same shape ("|", a multiple of 16 bytes, zero fill).

#include "FuzzCheck.h"
#include "base/StringTables.h"
#include "protocol/BCP.h"
#include "protocol/SCP.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace
{
constexpr int CIPHER_BLOCK = 16;
constexpr int CIPHER_MAX = 20480;

// Takes "|" and 1 to 1280 whole blocks, and throws on anything else. The fill stays in the result,
// because the format carries no length to cut it off by.
QByteArray StandInDecrypt(const QByteArray& bytes)
{
    const int n = bytes.size() - 1;
    if (bytes.isEmpty() || bytes.at(0) != '|' || n == 0 || n % CIPHER_BLOCK != 0 || n > CIPHER_MAX)
        throw STATUS_OP_SECURITY_FAIL;
    QByteArray out = bytes.mid(1);
    for (int i = 0; i < out.size(); ++i)
        out[i] = char(out[i] ^ 0x5A);
    return out;
}

// Rounds the size up to whole blocks and fills with zeros: 17 bytes give (17 + 15) / 16 * 16 = 32.
// Empty input rounds to 0 and is refused, as is more than CIPHER_MAX. The XOR is its own inverse,
// so StandInDecrypt undoes it with the same constant.
QByteArray StandInEncrypt(const QByteArray& bytes)
{
    const int m = (bytes.size() + CIPHER_BLOCK - 1) / CIPHER_BLOCK * CIPHER_BLOCK;
    if (m > CIPHER_MAX || m == 0)
        throw STATUS_OP_SECURITY_FAIL;
    QByteArray out = bytes + QByteArray(m - bytes.size(), '\0');
    for (int i = 0; i < out.size(); ++i)
        out[i] = char(out[i] ^ 0x5A);
    return '|' + out;
}

// These six are also the blanks strtoll skips in the C locale, which ByStrtoll relies on to refuse
// them.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The tokens of a payload's text part, read plainly.
QStringList Tokens(const QByteArray& bytes)
{
    int end = bytes.indexOf('|');
    if (end < 0)
        end = bytes.size();
    // A zero byte before the bar ends the text as well, so zero fill after a text without a binary
    // part adds no token.
    const int zero = bytes.left(end).indexOf('\0');
    if (zero >= 0)
        end = zero;
    QStringList tokens;
    int i = 0;
    while (i < end)
    {
        while (i < end && IsBlank(bytes.at(i)))
            ++i;
        int j = i;
        while (j < end && !IsBlank(bytes.at(j)))
            ++j;
        if (j > i)
            tokens.append(QString::fromUtf8(bytes.constData() + i, j - i));
        i = j;
    }
    // A blank text still yields one empty token, so the caller can read the noun at index 0
    // unchecked.
    if (tokens.isEmpty())
        tokens.append(QString());
    return tokens;
}

// The packet's integer grammars, by the C library.
bool ByStrtoll(const QByteArray& text, int base, int64_t* value)
{
    // strtoll would skip leading blanks, and an empty text would end where it began and pass as 0.
    if (text.isEmpty() || IsBlank(text.at(0)))
        return false;
    // strtoll sets errno on overflow but never clears it, so an old error would count against this
    // number.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.constData(), &end, base);
    if (errno != 0 || end != text.constData() + text.size())
        return false;
    // The packet's integers are 32 bits wide: 2147483647 passes and 2147483648 is refused.
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        return false;
    *value = v;
    return true;
}

// True only if at least one character follows `from`, so a bare "-" or "0x" fails. Zero bytes are
// tested separately because strchr also finds the set's own terminator.
bool AllOf(const QByteArray& text, int from, const char* set)
{
    if (from >= text.size())
        return false;
    for (int i = from; i < text.size(); ++i)
        if (text.at(i) == '\0' || std::strchr(set, text.at(i)) == nullptr)
            return false;
    return true;
}

// Decimal with an optional sign, or unsigned hex after a lower-case "0x". A leading zero does not
// mean octal: "010" is 10. "-0x10" fails on its x, and "0xFFFFFFFF" is out of the 32-bit range.
bool StrictInt(const QString& s, int64_t* value)
{
    const QByteArray t = s.toUtf8();
    if (t.startsWith("0x"))
        return AllOf(t, 2, "0123456789abcdefABCDEF") && ByStrtoll(t.mid(2), 16, value);
    const int from = (t.startsWith('-') || t.startsWith('+')) ? 1 : 0;
    return AllOf(t, from, "0123456789") && ByStrtoll(t, 10, value);
}

// Base 0 lets the prefix choose: "0x10" is 16, "010" is 8, "10" is 10, and "08" is refused because
// 8 is no octal digit. A sign may stand before "0x". Callers pass lower-case text, so only
// lower-case hex digits are listed.
bool PrefixedInt(const QString& s, int64_t* value)
{
    const QByteArray t = s.toUtf8();
    const int from = (t.startsWith('-') || t.startsWith('+')) ? 1 : 0;
    // strtoll would also take a second sign after "0x"; the packet does not.
    if (t.mid(from).startsWith("0x") && !AllOf(t, from + 2, "0123456789abcdef"))
        return false;
    return ByStrtoll(t, 0, value);
}

void CheckSame(const SCP& a, const SCP& b, bool zeroFillAllowed)
{
    FUZZ_CHECK(a.Noun() == b.Noun());
    FUZZ_CHECK(a.Verb() == b.Verb());
    FUZZ_CHECK(a.IsResponse() == b.IsResponse());
    FUZZ_CHECK(a.GetStatus() == b.GetStatus());
    FUZZ_CHECK(a.GetArgsStringList() == b.GetArgsStringList());
    FUZZ_CHECK(a.ShouldEncrypt() == b.ShouldEncrypt());
    const QByteArray x = a.GetBinary();
    const QByteArray y = b.GetBinary();
    // With no binary part the fill lands behind the text, where the first zero byte ends the
    // parse, so both binary parts must be empty even when fill is allowed.
    if (!zeroFillAllowed || x.isEmpty())
    {
        FUZZ_CHECK(x == y);
        return;
    }
    // The fill that made the enciphered text a multiple of 16 joins the binary part.
    FUZZ_CHECK(y.startsWith(x) && y.size() - x.size() < CIPHER_BLOCK);
    // The extra tail, at most 15 bytes, must be zeros throughout.
    FUZZ_CHECK(y.mid(x.size()).count('\0') == y.size() - x.size());
}

// Holds the parsed packet against the plain reading by Tokens and PrefixedInt. It expects a
// payload SetFullSCP has accepted, so deciphering it again here does not throw.
void CheckParse(const QByteArray& payload, const SCP& p)
{
    FUZZ_CHECK(p.ShouldEncrypt() == payload.startsWith('|'));
    FUZZ_CHECK(!p.IsResponse() || p.Verb().isEmpty());
    FUZZ_CHECK(p.IsResponse() || p.IsStatusOk());
    const QByteArray plain = p.ShouldEncrypt() ? StandInDecrypt(payload) : payload;
    const QStringList tokens = Tokens(plain);
    FUZZ_CHECK(p.Noun() == tokens.at(0).toUpper());
    // The second token decides the kind: a number makes the packet a response with the number's
    // low byte as status (0x1FF gives 0xFF, -1 also gives 0xFF), and other text makes it a command
    // with that verb.
    int64_t status = 0;
    if (tokens.size() < 2)
        FUZZ_CHECK(!p.IsResponse() && p.Verb().isEmpty());
    else if (PrefixedInt(tokens.at(1).toLower(), &status))
        FUZZ_CHECK(p.IsResponse() && p.GetStatus() == STATUS_T(status & 0xFF));
    else
        FUZZ_CHECK(!p.IsResponse() && p.Verb() == tokens.at(1).toUpper());
    FUZZ_CHECK(p.GetArgsStringList() == tokens.mid(2));
    const int bar = plain.indexOf('|');
    // A bar at position 0 of the plain text counts as no binary part; that can only come out of an
    // enciphered payload, since a leading bar on the payload itself means enciphered.
    FUZZ_CHECK(p.GetBinary() == (bar > 0 ? plain.mid(bar + 1) : QByteArray()));
}

// Composes the packet, parses the result and compares both packets, then does the same through a
// frame.
void CheckComposition(const SCP& p)
{
    QByteArray composed;
    try
    {
        composed = p.GetFullSCP();
    }
    catch (STATUS_T status)
    {
        // Only the cipher may refuse: an enciphered text above its limit.
        FUZZ_CHECK(status == STATUS_OP_SECURITY_FAIL && p.ShouldEncrypt());
        return;
    }
    SCP q;
    q.SetFullSCP(composed); // must not throw: the composed payload is accepted
    CheckSame(p, q, p.ShouldEncrypt());
    // Byte-for-byte equality is asked only of plain packets; an enciphered one may come back with
    // fill in its binary part.
    if (!p.ShouldEncrypt())
        FUZZ_CHECK(q.GetFullSCP() == composed);
    // The frame is built from the packet, not from `composed`, so composing has to give the same
    // bytes again.
    const QByteArray frame = WrapBCPSCP(p);
    FUZZ_CHECK(IsBCPValid(frame) && GetBCPPayloadSize(frame) == uint32_t(composed.size()));
    FUZZ_CHECK(UnwrapBCP(frame) == composed);
}

// Works on its own copy and runs `read` until no argument is left. `read` returns false when a
// refused argument stays in place; going on would meet the same argument forever. After true,
// exactly one argument must be gone.
template <class Reader> void ForEachArg(SCP p, Reader read)
{
    while (p.NumArgsRemaining() > 0)
    {
        const int before = p.NumArgsRemaining();
        if (!read(p))
            return;
        FUZZ_CHECK(p.NumArgsRemaining() == before - 1);
    }
}

// Reading consumes arguments, so each group of checks starts from a fresh copy and `packet` stays
// the reference for all of them.
void CheckReaders(const SCP& packet)
{
    // NextArgString: the arguments in order, then STATUS_BAD_CMD_FORMAT.
    {
        SCP p = packet;
        const QStringList args = p.GetArgsStringList();
        for (const QString& a : args)
            FUZZ_CHECK(p.NextArgString() == a);
        try
        {
            p.NextArgString();
            // Reached only if the call did not throw; the abort is no exception, so the catch
            // below cannot hide it.
            FUZZ_CHECK(false);
        }
        catch (STATUS_T s)
        {
            FUZZ_CHECK(s == STATUS_BAD_CMD_FORMAT);
        }
        // With nothing left, the readers that take a default return it instead of throwing.
        FUZZ_CHECK(p.NextArgString(QStringLiteral("d")) == QStringLiteral("d"));
        FUZZ_CHECK(p.NextArgInt(7) == 7);
        FUZZ_CHECK(p.NextArgDouble(2.5) == 2.5);
        FUZZ_CHECK(!p.NextArgIsNum() && !p.NextArgIsDouble());
    }
    // NextArgInt(): strict grammar; a refused argument stays.
    ForEachArg(packet,
               [](SCP& p)
               {
                   const QString a = p.GetArgString(0);
                   int64_t expected = 0;
                   const bool ok = StrictInt(a, &expected);
                   try
                   {
                       const int32_t v = p.NextArgInt();
                       FUZZ_CHECK(ok && v == expected);
                       return true;
                   }
                   catch (STATUS_T s)
                   {
                       FUZZ_CHECK(s == STATUS_BAD_CMD_FORMAT && !ok && p.GetArgString(0) == a);
                       return false;
                   }
               });
    // NextArgInt(default), NextArgIsNum and GetArgInt: the prefixed grammar.
    ForEachArg(packet,
               [](SCP& p)
               {
                   const QString a = p.GetArgString(0);
                   int64_t expected = 0;
                   const bool ok = PrefixedInt(a.toLower(), &expected);
                   FUZZ_CHECK(p.NextArgIsNum() == ok);
                   // The indexed look reports 0 for an argument that is no number, where the
                   // consuming reader throws.
                   FUZZ_CHECK(p.GetArgInt(0) == (ok ? expected : 0));
                   try
                   {
                       // The default stands in for a missing argument only; one that is present
                       // but malformed must throw, not turn into -1.
                       const int32_t v = p.NextArgInt(-1);
                       FUZZ_CHECK(ok && v == expected);
                       return true;
                   }
                   catch (STATUS_T s)
                   {
                       FUZZ_CHECK(s == STATUS_BAD_CMD_FORMAT && !ok && p.GetArgString(0) == a);
                       return false;
                   }
               });
    // NextArgDouble, with and without default, and the look-only test.
    ForEachArg(packet,
               [](SCP& p)
               {
                   (void)p.NextArgIsDouble();
                   (void)p.GetArgDouble(0);
                   // The parity of the remaining count picks the overload, so successive arguments
                   // alternate between the two. Values are not compared; only the failure status
                   // is.
                   try
                   {
                       (void)((p.NumArgsRemaining() & 1) ? p.NextArgDouble() : p.NextArgDouble(0.0));
                       return true;
                   }
                   catch (STATUS_T s)
                   {
                       FUZZ_CHECK(s == STATUS_BAD_CMD_FORMAT);
                       return false;
                   }
               });
    // NextArgIdFromList over a keyword table: a row's id or a decimal integer.
    ForEachArg(packet,
               [](SCP& p)
               {
                   try
                   {
                       (void)p.NextArgIdFromList(FilterWheelStrings, NUM_FILTERWHEELSTRINGS, 0);
                   }
                   catch (STATUS_T s)
                   {
                       FUZZ_CHECK(s == STATUS_BAD_CMD_FORMAT);
                   }
                   // True even after a refusal, so ForEachArg demands that this reader consumes
                   // the argument it rejects, unlike the integer readers above.
                   return true;
               });
    {
        SCP p = packet;
        try
        {
            // A null table must be reported as a bad index, whether or not the packet has
            // arguments.
            p.NextArgIdFromList(nullptr, 3, 1);
            FUZZ_CHECK(false);
        }
        catch (STATUS_T s)
        {
            FUZZ_CHECK(s == STATUS_BOOM_BAD_INDEX);
        }
        const int n = p.NumArgsRemaining();
        // The nearest indices outside 0 to n - 1; with no arguments left these are -1, 0 and 1.
        for (int i : {-1, n, n + 1})
        {
            try
            {
                p.GetArgString(i);
                FUZZ_CHECK(false);
            }
            catch (STATUS_T s)
            {
                FUZZ_CHECK(s == STATUS_BAD_CMD_FORMAT);
            }
        }
    }
    // Respond refuses leftover arguments and leaves the packet as it was.
    {
        SCP p = packet;
        try
        {
            p.Respond(STATUS_OK, true);
            FUZZ_CHECK(packet.NumArgsRemaining() == 0);
            // The response needs a noun even when the packet came from a blank payload and has
            // none.
            FUZZ_CHECK(p.IsResponse() && !p.Noun().isEmpty() && !p.HasBinary());
        }
        catch (STATUS_T s)
        {
            FUZZ_CHECK(s == STATUS_BAD_CMD_FORMAT && packet.NumArgsRemaining() > 0);
            CheckSame(p, packet, false);
        }
        // With false the leftover arguments are no obstacle, so this call has to succeed for every
        // packet.
        p.Respond(STATUS_CPP_EXCEPTION, false);
        // A noun is a single token or empty, so it cannot split into several arguments when
        // CheckComposition parses the response again.
        p.AppendArgString(packet.Noun());
        p.AppendArgHex(packet.GetStatus(), packet.NumArgsRemaining() % 6);
        p.AppendArgInt(packet.NumArgsRemaining());
        CheckComposition(p);
        // Written arguments may hold blanks, so this one only has to parse again.
        p.AppendArgByteArray(packet.GetBinary());
        p.AppendArgStringList(packet.GetArgsStringList());
        try
        {
            SCP(p.GetFullSCP());
        }
        catch (STATUS_T s)
        {
            // The appended bytes can push an enciphered text past CIPHER_MAX; a plain packet has
            // no such excuse.
            FUZZ_CHECK(s == STATUS_OP_SECURITY_FAIL && p.ShouldEncrypt());
        }
    }
    {
        SCP p = packet;
        p.MakeVerbless();
        // Dropping the verb must also reset the status, so a former error response ends up OK.
        FUZZ_CHECK(p.Verb().isEmpty() && p.IsStatusOk());
        (void)p.GetFullSCP();
    }
}
} // namespace

// libFuzzer calls this once before the first input, so the cipher is in place for every packet
// parsed or composed later.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SCP::SetCipher(&StandInDecrypt, &StandInEncrypt);
    return 0;
}

// Parses the input, then checks the parse, the composition and the readers in that order, so a
// misparse is caught before later checks build on it. An empty input is valid and gives a packet
// with an empty noun.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The fuzzer's own bytes, not a copy: a read past them is caught.
    const QByteArray payload = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size));
    SCP packet;
    try
    {
        packet.SetFullSCP(payload);
    }
    catch (STATUS_T status)
    {
        // Only a payload that does not decipher is refused.
        FUZZ_CHECK(status == STATUS_OP_SECURITY_FAIL && payload.startsWith('|'));
        return 0;
    }
    CheckParse(payload, packet);
    CheckComposition(packet);
    CheckReaders(packet);
    return 0;
}
