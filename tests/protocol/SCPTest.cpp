// Parse and compose rules of the packet, its two integer grammars, readers and writers.

#include "protocol/SCP.h"

#include <cctype>
#include <gtest/gtest.h>
#include <string>

namespace
{
// For a response the verb is empty and status holds the second token. For a command the status
// stays STATUS_OK.
struct ParseCase
{
    const char* name;
    QByteArray payload;
    QString noun;
    QString verb;
    bool response;
    STATUS_T status;
    QStringList args;
    QByteArray binary;
};

class CommParseTest : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(CommParseTest, Parses)
{
    const ParseCase& c = GetParam();
    SCP packet(c.payload);
    EXPECT_EQ(packet.Noun(), c.noun);
    EXPECT_EQ(packet.Verb(), c.verb);
    EXPECT_EQ(packet.IsResponse(), c.response);
    EXPECT_EQ(packet.GetStatus(), c.status);
    EXPECT_EQ(packet.GetArgsStringList(), c.args);
    EXPECT_EQ(packet.GetBinary(), c.binary);
    EXPECT_FALSE(packet.ShouldEncrypt());
    // Parsing knows nothing of where the bytes came from; the command source fills the connection
    // in afterwards.
    EXPECT_EQ(packet.GetCommConnection(), SCP_NO_COMM_CONNECTION);
}

// Holds a zero, both framing bytes and another bar, to show that only the first bar splits the
// packet and what follows is kept as it is. The explicit length is needed because of the leading
// zero.
const QByteArray kBinary("\x00\x7E|\x7F\xFF", 5);

// The second token decides the kind of packet: if it reads as a 32-bit integer, with 0x for hex
// and a leading 0 for octal, it is a status and the packet a response; otherwise it is a verb. So
// 010 is status 8, while 09 is no octal number and 4294967296 does not fit, and both become verbs.
// A status keeps its low byte: 300 gives 44 and -1 gives 0xFF. Noun and verb are turned to upper
// case, arguments are not.
INSTANTIATE_TEST_SUITE_P(
    Packets, CommParseTest,
    ::testing::Values(
        ParseCase{"lower_case_command", "meas run 3", "MEAS", "RUN", false, STATUS_OK, {"3"}, {}},
        ParseCase{"argument_keeps_case", "MEAS RUN abc", "MEAS", "RUN", false, STATUS_OK, {"abc"}, {}},
        ParseCase{"hex_second_token_is_status", "MEAS 0x05", "MEAS", "", true, 5, {}, {}},
        ParseCase{"decimal_second_token_is_status", "MEAS 5", "MEAS", "", true, 5, {}, {}},
        ParseCase{"octal_second_token", "TCP 010 a", "TCP", "", true, 8, {"a"}, {}},
        ParseCase{"upper_x_is_hex_too", "TCP 0XF1", "TCP", "", true, 0xF1, {}, {}},
        ParseCase{"status_takes_low_byte", "TCP 300", "TCP", "", true, 300 & 0xFF, {}, {}},
        ParseCase{"negative_status", "TCP -1", "TCP", "", true, 0xFF, {}, {}},
        ParseCase{"out_of_range_is_a_verb", "TCP 4294967296", "TCP", "4294967296", false, STATUS_OK, {}, {}},
        ParseCase{"bad_octal_is_a_verb", "TCP 09", "TCP", "09", false, STATUS_OK, {}, {}},
        ParseCase{"noun_only", "VERSION", "VERSION", "", false, STATUS_OK, {}, {}},
        ParseCase{"empty_payload", "", "", "", false, STATUS_OK, {}, {}},
        ParseCase{"blank_payload", " \t\r\n", "", "", false, STATUS_OK, {}, {}},
        ParseCase{
            "runs_of_white_space", "  PARAM\t GET \r\n X  \n", "PARAM", "GET", false, STATUS_OK, {"X"}, {}},
        ParseCase{"binary_after_bar",
                  QByteArray("ABC DEF name|") + kBinary,
                  "ABC",
                  "DEF",
                  false,
                  STATUS_OK,
                  {"name"},
                  kBinary},
        ParseCase{"binary_after_blank_bar",
                  QByteArray("FILE PUT user a.bin 0 ! |") + kBinary,
                  "FILE",
                  "PUT",
                  false,
                  STATUS_OK,
                  {"user", "a.bin", "0", "!"},
                  kBinary},
        ParseCase{"bar_without_bytes", "ABC DEF |", "ABC", "DEF", false, STATUS_OK, {}, {}},
        ParseCase{"response_with_binary",
                  QByteArray("CAMERA 0x00 12|\x01\x02", 17),
                  "CAMERA",
                  "",
                  true,
                  STATUS_OK,
                  {"12"},
                  QByteArray("\x01\x02", 2)},
        ParseCase{"text_ends_at_zero_byte",
                  QByteArray("MEAS RUN\0\0\0junk", 15),
                  "MEAS",
                  "RUN",
                  false,
                  STATUS_OK,
                  {},
                  {}},
        ParseCase{"list_argument_line_breaks", "ERROR 0x00 \n  A", "ERROR", "", true, STATUS_OK, {"A"}, {}}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST(CommSCPParse, EncipheredPayloadWithoutCipherFailsAsSecurity)
{
    SCP packet;
    try
    {
        packet.SetFullSCP("|0123456789abcdef");
        FAIL() << "no throw";
    }
    catch (STATUS_T s)
    {
        EXPECT_EQ(s, STATUS_OP_SECURITY_FAIL);
    }
    // The mark comes from the leading bar, not from a successful decipherment, so it is there even
    // though parsing failed.
    EXPECT_TRUE(packet.ShouldEncrypt());
}

// Serves both directions and tells them apart by the leading bar, so it cannot encipher text that
// itself begins with one.
QByteArray ToyCipher(const QByteArray& bytes)
{
    // Stands in for the frame cipher: strips or adds the "|" and pads to 16.
    if (bytes.startsWith('|'))
        return bytes.mid(1);
    QByteArray out = bytes;
    // Fills up to the next multiple of 16: 9 bytes get 7 zeros. The outer modulo keeps a text of
    // exactly 16 from getting a whole extra block.
    out.append(QByteArray((16 - out.size() % 16) % 16, '\0'));
    return "|" + out;
}

TEST(CommSCPParse, EncipheredPacketGoesThroughTheInstalledCipher)
{
    SCP::SetCipher(ToyCipher, ToyCipher);
    // The zero padding left after deciphering ends the text, so the argument is a plain 1.
    SCP packet(QByteArray("|MEAS RUN 1\0\0\0\0\0", 16));
    EXPECT_TRUE(packet.ShouldEncrypt());
    EXPECT_EQ(packet.Noun(), "MEAS");
    EXPECT_EQ(packet.GetArgsStringList(), QStringList{"1"});
    packet.Respond(STATUS_OK, false);
    // The response inherits the mark of its command and is enciphered too: a bar, 9 bytes of text
    // and 7 of padding make 17.
    EXPECT_EQ(packet.GetFullSCP(), QByteArray("|MEAS 0x00\0\0\0\0\0\0\0", 17));
    packet.DoNotEncrypt();
    EXPECT_EQ(packet.GetFullSCP(), QByteArray("MEAS 0x00"));
    // The cipher is shared by all packets, so leaving it installed would reach into other tests
    // that expect none.
    SCP::SetCipher(nullptr, nullptr);
}

struct ComposeCase
{
    const char* name;
    QByteArray input; // parsed, then composed
    QByteArray composed;
};

class CommComposeTest : public ::testing::TestWithParam<ComposeCase>
{
};

TEST_P(CommComposeTest, Composes)
{
    EXPECT_EQ(SCP(GetParam().input).GetFullSCP(), GetParam().composed);
}

// Composing normalizes the text: a status comes out as two hex digits whatever base it was read
// in, so 241 becomes 0xF1, and blanks shrink to one. The blank after the noun stays when there is
// no verb, and one is put before the bar, so the binary case grows from 8 bytes to 9.
INSTANTIATE_TEST_SUITE_P(Packets, CommComposeTest,
                         ::testing::Values(ComposeCase{"response_with_argument", "tcp 0 10.0.0.5",
                                                       "TCP 0x00 10.0.0.5"},
                                           ComposeCase{"response_without_argument", "TCP 241", "TCP 0xF1"},
                                           ComposeCase{"command_without_verb", "version", "VERSION "},
                                           ComposeCase{"command", "param  get   x", "PARAM GET x"},
                                           ComposeCase{"binary", QByteArray("A B c|\x00\x01", 8),
                                                       QByteArray("A B c |\x00\x01", 9)}),
                         [](const ::testing::TestParamInfo<ComposeCase>& info)
                         { return std::string(info.param.name); });

TEST(CommSCPRespond, TurnsCommandIntoResponse)
{
    SCP packet(QByteArray("TCP GET IPADDRESS|\x01", 19));
    packet.SetCommConnection(eCommConnectionTCP);
    // With false, the unread argument does not stand in the way; it is discarded with the verb and
    // the binary part.
    packet.Respond(0xF1, false);
    EXPECT_TRUE(packet.IsResponse());
    EXPECT_EQ(packet.Verb(), "");
    EXPECT_EQ(packet.NumArgsRemaining(), 0);
    EXPECT_FALSE(packet.HasBinary());
    // The connection must survive, as the response belongs to the one the command came from.
    EXPECT_EQ(packet.GetCommConnection(), eCommConnectionTCP);
    EXPECT_EQ(packet.GetFullSCP(), "TCP 0xF1");
}

TEST(CommSCPRespond, RefusesLeftoverArgumentsAndLeavesPacket)
{
    SCP packet("TCP GET IPADDRESS X");
    // Takes IPADDRESS and leaves X unread, which is what Respond() objects to when its second
    // argument is true.
    packet.NextArgString();
    // The inner catch checks the code and throws again, because EXPECT_THROW looks only at the
    // type.
    EXPECT_THROW(
        {
            try
            {
                packet.Respond(STATUS_OK, true);
            }
            catch (STATUS_T s)
            {
                EXPECT_EQ(s, STATUS_BAD_CMD_FORMAT);
                throw;
            }
        },
        STATUS_T);
    // The check comes before any change, so a refused packet is still the whole command and can be
    // answered with an error.
    EXPECT_FALSE(packet.IsResponse());
    EXPECT_EQ(packet.Verb(), "GET");
    EXPECT_EQ(packet.NumArgsRemaining(), 1);
}

TEST(CommSCPRespond, EmptyNounBecomesUnknown)
{
    SCP packet(QByteArray(""));
    packet.Respond(STATUS_BAD_CMD, false);
    // Without a noun the status would be the first token, and a reader would take it for the noun.
    EXPECT_EQ(packet.GetFullSCP(), "UNKNOWN 0x01");
}

TEST(CommSCPRespond, MakeVerblessMovesVerbOrStatus)
{
    SCP command("HELP MEAS x");
    // The verb, or the status of a response, moves to the front of the arguments. With neither
    // there, no empty argument may appear.
    command.MakeVerbless();
    EXPECT_EQ(command.GetArgsStringList(), (QStringList{"MEAS", "x"}));
    EXPECT_EQ(command.Verb(), "");
    SCP response("HELP 0x05 x");
    response.MakeVerbless();
    EXPECT_EQ(response.GetArgsStringList(), (QStringList{"0x05", "x"}));
    EXPECT_EQ(response.GetStatus(), STATUS_OK);
    SCP bare("HELP");
    bare.MakeVerbless();
    EXPECT_EQ(bare.NumArgsRemaining(), 0);
}

// The two integer grammars.
struct IntCase
{
    const char* text;
    // For NextArgInt() without a default: decimal, or hex with a lower case 0x. A leading zero
    // means nothing, so 010 is ten.
    bool strictOk;
    int32_t strictValue;
    // For NextArgIsNum() and NextArgInt() with a default: a leading zero means octal and both 0x
    // and 0X mean hex, so 010 is eight and 08 is refused.
    bool prefixedOk;
    int32_t prefixedValue;
};

class CommIntGrammarTest : public ::testing::TestWithParam<IntCase>
{
};

TEST_P(CommIntGrammarTest, Reads)
{
    const IntCase& c = GetParam();
    SCP strict(QByteArray("N V ") + c.text);
    if (c.strictOk)
        EXPECT_EQ(strict.NextArgInt(), c.strictValue) << c.text;
    else
        EXPECT_THROW(strict.NextArgInt(), STATUS_T) << c.text;

    // A second packet, since a successful read uses the argument up.
    SCP prefixed(QByteArray("N V ") + c.text);
    EXPECT_EQ(prefixed.NextArgIsNum(), c.prefixedOk) << c.text;
    // The default stands in for an absent argument only. A malformed one throws, and no case
    // expects 5, so a default slipping through would be noticed.
    if (c.prefixedOk)
        EXPECT_EQ(prefixed.NextArgInt(5), c.prefixedValue) << c.text;
    else
        EXPECT_THROW(prefixed.NextArgInt(5), STATUS_T) << c.text;
    // A refused value stays for the next reader.
    EXPECT_EQ(prefixed.NumArgsRemaining(), c.prefixedOk ? 0 : 1);
}

// The range is checked in hex as well: 0x80000000 is one above the largest value and is refused
// rather than wrapped to a negative number.
INSTANTIATE_TEST_SUITE_P(
    Grammars, CommIntGrammarTest,
    ::testing::Values(
        IntCase{"010", true, 10, true, 8}, IntCase{"0X10", false, 0, true, 16},
        IntCase{"0x10", true, 16, true, 16}, IntCase{"0xff", true, 255, true, 255},
        IntCase{"-42", true, -42, true, -42}, IntCase{"0", true, 0, true, 0},
        IntCase{"2147483647", true, 2147483647, true, 2147483647}, IntCase{"2147483648", false, 0, false, 0},
        IntCase{"-2147483648", true, INT32_MIN, true, INT32_MIN}, IntCase{"0x80000000", false, 0, false, 0},
        IntCase{"0x7FFFFFFF", true, 2147483647, true, 2147483647}, IntCase{"08", true, 8, false, 0},
        IntCase{"0x", false, 0, false, 0}, IntCase{"12abc", false, 0, false, 0},
        IntCase{"1.5", false, 0, false, 0}, IntCase{"abc", false, 0, false, 0}),
    [](const ::testing::TestParamInfo<IntCase>& info)
    {
        // Test names may hold only letters, digits and underscores and must be unique, so other
        // characters are replaced and the index goes in front: -42 becomes 4__42.
        std::string name = std::to_string(info.index) + "_";
        for (const char* p = info.param.text; *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

TEST(CommSCPReaders, MissingArgumentsAndDefaults)
{
    SCP packet("N V");
    EXPECT_THROW(packet.NextArgString(), STATUS_T);
    EXPECT_THROW(packet.NextArgInt(), STATUS_T);
    EXPECT_THROW(packet.NextArgDouble(), STATUS_T);
    // The failed reads above do not spoil the packet: a default is still returned for each absent
    // argument.
    EXPECT_EQ(packet.NextArgString("d"), "d");
    EXPECT_EQ(packet.NextArgInt(7), 7);
    EXPECT_EQ(packet.NextArgDouble(2.5), 2.5);
    EXPECT_FALSE(packet.NextArgIsNum());
    EXPECT_FALSE(packet.NextArgIsDouble());
}

TEST(CommSCPReaders, Doubles)
{
    SCP packet("N V 1.5 -2e3 x 1,5");
    EXPECT_TRUE(packet.NextArgIsDouble());
    EXPECT_EQ(packet.NextArgDouble(), 1.5);
    EXPECT_EQ(packet.NextArgDouble(0.0), -2000.0);
    EXPECT_THROW(packet.NextArgDouble(), STATUS_T);
    // The refused x is still in place and has to be taken as text before the next number can be
    // tried.
    packet.NextArgString();
    // A comma is no decimal point here, and the default does not hide the malformed number.
    EXPECT_THROW(packet.NextArgDouble(1.0), STATUS_T);
}

TEST(CommSCPReaders, IdFromList)
{
    const StringLookupTableItem table[] = {{"WHITE", 0}, {"BLUE", 1}};
    SCP packet("N V white WHITE 7 Blue x");
    EXPECT_EQ(packet.NextArgIdFromList(table, 2, 0), 0);
    EXPECT_EQ(packet.NextArgIdFromList(table, 2, 0), 0);
    // A number is taken as the ID itself, even though 7 is not in the table.
    EXPECT_EQ(packet.NextArgIdFromList(table, 2, 0), 7);
    EXPECT_EQ(packet.NextArgIdFromList(table, 2, 0), 1);
    // Unlike the number readers, a failed lookup uses the argument up, so none is left for the
    // next call.
    EXPECT_THROW(packet.NextArgIdFromList(table, 2, 0), STATUS_T);
    EXPECT_EQ(packet.NextArgIdFromList(table, 2, 1), 0); // optional, none left
    EXPECT_THROW(packet.NextArgIdFromList(table, 2, 0), STATUS_T);
    try
    {
        // No argument is left and the call is optional, yet the missing table is still reported,
        // so it is checked first.
        packet.NextArgIdFromList(nullptr, 2, 1);
        FAIL();
    }
    catch (STATUS_T s)
    {
        EXPECT_EQ(s, STATUS_BOOM_BAD_INDEX);
    }
}

TEST(CommSCPReaders, IndexedReaders)
{
    SCP packet("N V a 12 x");
    EXPECT_EQ(packet.GetArgString(0), "a");
    EXPECT_EQ(packet.GetArgInt(1), 12);
    // An argument that is not a number reads as 0 here instead of throwing, whereas an index past
    // the end throws below.
    EXPECT_EQ(packet.GetArgInt(2), 0);
    EXPECT_THROW(packet.GetArgString(3), STATUS_T);
    // Reading by index does not use arguments up.
    EXPECT_EQ(packet.NumArgsRemaining(), 3);
}

TEST(CommSCPWriters, AppendResults)
{
    const StringLookupTableItem table[] = {{"WHITE", 0}, {"BLUE", 1}, {"RED", 4}};
    SCP packet;
    // Adds nothing, while the empty byte array at the end does add an empty argument.
    packet.AppendArgString("");
    packet.AppendArgString("t");
    // Precision 2 gives two fixed decimals, 1.50. Precision 7 gives seven significant digits
    // without trailing zeros.
    packet.AppendArgDouble(1.5, 2);
    packet.AppendArgDouble(1.5, 7);
    packet.AppendArgDouble(0.000123456789, 7);
    // The second number is a width in bytes: 255 in two bytes is 0x00FF, and 4660, which is
    // 0x1234, keeps only its low byte in one.
    packet.AppendArgHex(255, 2);
    packet.AppendArgHex(4660, 1);
    packet.AppendArgHex(0xDEADBEEF, 4);
    packet.AppendArgInt(-3);
    packet.AppendArgUint64(18446744073709551615ULL);
    packet.AppendArgStringList({"A", "B"});
    packet.AppendArgStringList({});
    // The last index comes before the first: 1, 0 lists the entries 0 to 1 as a single argument,
    // and 0, 1 is an empty range that adds nothing.
    packet.AppendArgStringsFromList(table, 1, 0);
    packet.AppendArgStringsFromList(table, 0, 1);
    // Looks the ID up in the table and does not use it as a position: RED has ID 4 in a table of
    // three.
    packet.AppendArgStringFromList(4, table, 3);
    packet.AppendArgStringFromList(9, table, 3);
    // The text is cut at the first zero byte.
    packet.AppendArgByteArray(QByteArray("ab\0cd", 5));
    packet.AppendArgByteArray(QByteArray());
    EXPECT_EQ(
        packet.GetArgsStringList(),
        (QStringList{"t", "1.50", "1.5", "0.0001234568", "0x00FF", "0x34", "0xDEADBEEF", "-3",
                     "18446744073709551615", "\n  A\n  B", "\n  WHITE\n  BLUE", "RED", "UNKNOWN", "ab", ""}));
}
} // namespace
