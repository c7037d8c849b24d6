/*
 * Runs short script programs through the engine and checks what reaches its three callbacks. The
 * fixture installs Send, SendBinary and Report before each test, and each of them appends an Event
 * to one shared log in the order of the calls. Run hands a program to the engine, after which a
 * test reads the log directly or through Sent and Reports, which pick out one kind of event. The
 * log is emptied only by SetUp or by the test itself, so a test that runs several programs and
 * checks each must clear it in between.
 */
#include "DAST_Engine.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

// One callback call as the engine made it, with the arguments copied because the engine's buffers
// need not outlive the call.
struct Event
{
    std::string kind; // "send", "binary" or "report"
    std::string text;
    // The length as received, which can differ from text.size(): Send logs -1 for a text given
    // without a length.
    int32_t length;
    // Filled for "binary" events only, and empty for the other two kinds.
    std::string encoding;
    // Taken from a steady clock, so that differences between events are not upset by a change of
    // the system time.
    Clock::time_point when;
};

// The callbacks are plain functions with no context argument, so the log has to be reachable from
// outside them.
std::vector<Event> g_Events;
// Owns the bytes behind the pointer that Send and SendBinary return. A local string would be gone
// by the time the engine reads the answer; this one lasts until the next answer replaces it.
std::string g_Answer;

// The length goes both ways: it comes in as the size of the command, or negative for a
// NUL-terminated one, and goes out as the size of the answer. It is logged before it is
// overwritten.
const char* Send(const char* cmd, int32_t* length)
{
    std::string text = (*length < 0) ? std::string(cmd) : std::string(cmd, *length);
    g_Events.push_back({"send", text, *length, "", Clock::now()});
    g_Answer = "ANSWER " + text;
    *length = static_cast<int32_t>(g_Answer.size());
    return g_Answer.data();
}

// Takes the incoming length as it is, with no case for a negative one, unlike Send.
const char* SendBinary(const char* data, const char* encoding, int32_t* length)
{
    g_Events.push_back({"binary", std::string(data, *length), *length, encoding, Clock::now()});
    // An answer with a NUL inside: its length, not the NUL, bounds it.
    g_Answer = std::string("BIN\0ARY", 7);
    *length = static_cast<int32_t>(g_Answer.size());
    return g_Answer.data();
}

// Builds the text from the size alone, so the message need not end in a NUL.
void Report(const char* msg, uint32_t size)
{
    g_Events.push_back({"report", std::string(msg, size), static_cast<int32_t>(size), "", Clock::now()});
}

class Engine : public ::testing::Test
{
protected:
    // Installing the callbacks anew for each test also undoes the replacement made in
    // HelpersOnTheCurrentLine.
    void SetUp() override
    {
        g_Events.clear();
        DAST_EngineInit(Send, SendBinary, Report);
    }

    // Passes the size without the terminating NUL. A literal converted to std::string stops at its
    // first NUL, so a program with a NUL inside is given to the engine directly instead.
    DAST_ENGINE_STATUS Run(const std::string& program)
    {
        return DAST_EngineExecuteScript(program.c_str(), static_cast<uint32_t>(program.size()));
    }

    std::vector<std::string> Sent() const
    {
        std::vector<std::string> sent;
        for (const Event& e : g_Events)
        {
            if (e.kind == "send")
            {
                sent.push_back(e.text);
            }
        }
        return sent;
    }

    std::vector<std::string> Reports() const
    {
        std::vector<std::string> reports;
        for (const Event& e : g_Events)
        {
            if (e.kind == "report")
            {
                reports.push_back(e.text);
            }
        }
        return reports;
    }
};

using Strings = std::vector<std::string>;

} // namespace

TEST_F(Engine, SendIsCaseInsensitiveAndReportsTheAnswer)
{
    EXPECT_EQ(0, Run("send \"VERSION GET\""));
    ASSERT_EQ(2u, g_Events.size());
    EXPECT_EQ("send", g_Events[0].kind);
    EXPECT_EQ("VERSION GET", g_Events[0].text);
    // The 11 characters between the quotes, without the quotes or a terminator.
    EXPECT_EQ(11, g_Events[0].length);
    EXPECT_EQ("report", g_Events[1].kind);
    EXPECT_EQ("ANSWER VERSION GET", g_Events[1].text);
}

TEST_F(Engine, UnknownWordRefusesTheWholeProgram)
{
    // The word, the blank and the opening quote take 6 characters and the closing quote 1, so 1017
    // letters bring the line to 1024, one more than allowed.
    const std::string longLine = "SEND \"" + std::string(1024 - 7, 'A') + "\"";
    ASSERT_EQ(1024u, longLine.size());
    const std::vector<std::string> programs = {
        "SEND \"A\"\nJUMP 3",
        "SEND \"A\"\nUNKNOWN",
        "SEND \"A\"\nSEND\t\"B\"", // only the blank separates words
        "DELAYMS 1\r\n  \r\nsendx \"B\"",
        "SEND \"A\"\n" + longLine, // a line over 1023 characters is not cut
    };
    for (const std::string& program : programs)
    {
        SCOPED_TRACE(program.substr(0, 40));
        g_Events.clear();
        EXPECT_EQ(-EIO, Run(program));
        // The report is the only event, although the first line of most programs here is a valid
        // SEND. The whole program is therefore checked before any line of it runs.
        ASSERT_EQ(1u, g_Events.size());
        EXPECT_EQ("report", g_Events[0].kind);
        EXPECT_EQ("Unprocessable script file.", g_Events[0].text);
        EXPECT_EQ(26, g_Events[0].length);
    }
}

TEST_F(Engine, ReservedWordsAreReportedAndTheRunGoesOn)
{
    // These words are known to the engine, unlike JUMP above, so they do not stop the program. The
    // report spells them in upper case however the script wrote them.
    EXPECT_EQ(0, Run("LABEL x\nsend \"A\"\ncontrol\nMath 1 2\nCOMPARE a b"));
    EXPECT_EQ((Strings{"A"}), Sent());
    EXPECT_EQ(
        (Strings{"Unrecognized script command - LABEL", "ANSWER A", "Unrecognized script command - CONTROL",
                 "Unrecognized script command - MATH", "Unrecognized script command - COMPARE"}),
        Reports());
}

TEST_F(Engine, LinesAreSeparatedByRunsOfLineBreaks)
{
    EXPECT_EQ(0, Run("SEND \"A\"\r\n\r\n\r\n   SEND    \"B\"\n\n\rSEND \"C\"\r\n   "));
    EXPECT_EQ((Strings{"A", "B", "C"}), Sent());

    // A NUL inside the given length separates lines as well.
    g_Events.clear();
    // The size less one drops the literal's own terminator but keeps the NUL in the middle: 8 + 1
    // + 8 = 17 bytes.
    const char program[] = "SEND \"A\"\0SEND \"B\"";
    EXPECT_EQ(0, DAST_EngineExecuteScript(program, sizeof(program) - 1));
    EXPECT_EQ((Strings{"A", "B"}), Sent());
}

TEST_F(Engine, QuotedTexts)
{
    struct Case
    {
        const char* line;
        Strings sent;
    };
    const Case cases[] = {
        {"SEND \"\"", {}},                        // empty text sends nothing
        {"SEND no quote", {}},                    // no text at all
        {"SEND \"A B\" trailing words", {"A B"}}, // after the closing quote: ignored
        {"SEND \"ABC", {"ABC"}},                  // runs to the end of the line
        {"SEND x\"tab\tkept\"", {"tab\tkept"}},   // first quote after the word
        {"SEND \"", {""}},                        // opening quote ends the line
        {"SEND \"Case Kept\"", {"Case Kept"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line);
        g_Events.clear();
        EXPECT_EQ(0, Run(c.line));
        EXPECT_EQ(c.sent, Sent());
        // Each text sent brings one reported answer, and a line that sends nothing reports nothing
        // either.
        EXPECT_EQ(c.sent.size(), Reports().size());
    }
}

TEST_F(Engine, OpeningQuoteAtLineEndSendsEmptyTextWithLengthMinusOne)
{
    EXPECT_EQ(0, Run("SEND \""));
    ASSERT_FALSE(g_Events.empty());
    EXPECT_EQ("send", g_Events[0].kind);
    // Here the engine gives no real length, so Send reads the text up to its NUL. The closed form
    // SEND "" differs: it makes no call at all.
    EXPECT_EQ(-1, g_Events[0].length);
    EXPECT_EQ("", g_Events[0].text);
}

TEST_F(Engine, TextAndLineLimits)
{
    const std::string text127(127, 'T');
    const std::string text128(128, 'U');
    // 127 characters is the longest text that goes out. The line with 128 is skipped without an
    // error, and the line after it still runs.
    EXPECT_EQ(0, Run("SEND \"" + text127 + "\"\nSEND \"" + text128 + "\"\nSEND \"after\""));
    EXPECT_EQ((Strings{text127, "after"}), Sent()) << "an over-long text is passed over, not cut";

    g_Events.clear();
    // SEND "A" takes 8 characters, and 1015 blanks fill it up to 1023, the longest line accepted.
    const std::string line1023 = "SEND \"A\"" + std::string(1023 - 8, ' ');
    ASSERT_EQ(1023u, line1023.size());
    EXPECT_EQ(0, Run(line1023));
    EXPECT_EQ((Strings{"A"}), Sent());
}

TEST_F(Engine, ProgramEndsAtTheGivenLength)
{
    // The first 8 bytes end after AB. Reading on to JUMP would have the whole program refused, so
    // the result 0 shows that the rest is ignored.
    const char program[] = "SEND \"ABCDEF\"\nJUMP";
    EXPECT_EQ(0, DAST_EngineExecuteScript(program, 8));
    EXPECT_EQ((Strings{"AB"}), Sent());

    // Not even the terminating character is read: a sanitized build catches a read past these 8 bytes.
    g_Events.clear();
    std::unique_ptr<char[]> exact(new char[8]);
    memcpy(exact.get(), "SEND \"CD", 8);
    EXPECT_EQ(0, DAST_EngineExecuteScript(exact.get(), 8));
    EXPECT_EQ((Strings{"CD"}), Sent());
    EXPECT_EQ(-EINVAL, DAST_EngineExecuteScript(nullptr, 4));
}

TEST_F(Engine, SendBinary)
{
    EXPECT_EQ(0, Run("sendbinary base64 \"QUJD\""));
    ASSERT_EQ(2u, g_Events.size());
    EXPECT_EQ("binary", g_Events[0].kind);
    EXPECT_EQ("QUJD", g_Events[0].text);
    // The data is passed on as written in the script, so the length counts its 4 characters.
    EXPECT_EQ(4, g_Events[0].length);
    EXPECT_EQ("base64", g_Events[0].encoding);
    EXPECT_EQ("report", g_Events[1].kind);
    // The explicit 7 is needed, since a string built from the literal alone would end at the NUL.
    EXPECT_EQ(std::string("BIN\0ARY", 7), g_Events[1].text);

    struct Case
    {
        std::string line;
        bool sent;
    };
    // An encoding name may have up to 23 characters; with 24 nothing is sent. The data has the
    // same limit as a SEND text, so 128 characters are too many.
    const Case cases[] = {
        {"SENDBINARY base64 \"\"", false},
        {"SENDBINARY base64", false},
        {"SENDBINARY", false},
        {"SENDBINARY " + std::string(23, 'e') + " \"QQ==\"", true},
        {"SENDBINARY " + std::string(24, 'e') + " \"QQ==\"", false},
        {"SENDBINARY base64 \"" + std::string(128, 'Q') + "\"", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line);
        g_Events.clear();
        EXPECT_EQ(0, Run(c.line));
        // A line that goes through leaves two events, the binary call and the report of its
        // answer. The others leave none, yet the run still returns 0.
        EXPECT_EQ(c.sent ? 2u : 0u, g_Events.size());
    }
}

TEST_F(Engine, VersionReports28Characters)
{
    EXPECT_EQ(0, Run("version"));
    // The engine answers this command itself: there is a report but no send before it.
    ASSERT_EQ(1u, g_Events.size());
    EXPECT_EQ("Script Engine Version: 0.0.0", g_Events[0].text);
    EXPECT_EQ(28, g_Events[0].length);
}

TEST_F(Engine, DelayRunsBetweenLinesInOrder)
{
    EXPECT_EQ(0, Run("SEND \"A\"\nDELAYMS 30\nSEND \"B\""));
    ASSERT_EQ(4u, g_Events.size());
    EXPECT_EQ((Strings{"A", "B"}), Sent());
    // The log holds send, report, send, report, so the delay lies between entries 1 and 2. Only a
    // lower bound is checked, because a sleep may last longer than asked.
    EXPECT_GE(g_Events[2].when - g_Events[1].when, std::chrono::milliseconds(30));
}

TEST_F(Engine, DelayFormsThatDoNotWait)
{
    // None of these may wait more than a millisecond ("1,000" and "+1" are 1 ms): a negative value
    // must not become a huge unsigned sleep. Each form runs alone, so a wait of any one shows.
    const std::string forms[] = {
        "DELAYMS",    "DELAYMS abc",   "DELAYMS 5ms", "DELAYMS -5000",
        "DELAYMS -1", "DELAYMS 1,000", "DELAYMS +1",  "DELAYMS " + std::string(31, '0') + "1",
        "DELAYMS ."};
    for (const std::string& form : forms)
    {
        g_Events.clear();
        const auto start = Clock::now();
        EXPECT_EQ(0, Run(form + "\nSEND \"done\""));
        // As an unsigned 32-bit number -5000 would be 4294962296 ms, nearly 50 days. The limit of
        // 100 ms leaves room for a slow machine while still catching a wait of the thousand in
        // "1,000".
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(100)) << form;
        EXPECT_EQ((Strings{"done"}), Sent()) << form;
    }
}

TEST_F(Engine, HelpersOnTheCurrentLine)
{
    EXPECT_STREQ("SENDBINARY", GetScriptCommandText(CMD_SEND_BINARY));
    // The two values just outside the valid range, one at each end, both give the fallback text.
    EXPECT_STREQ("UNKNOWN", GetScriptCommandText(NUM_SCRIPT_COMMANDS));
    EXPECT_STREQ("UNKNOWN", GetScriptCommandText(-1));

    // Static variables can be used in the lambda without a capture, and only a lambda without
    // captures converts to the plain function pointer the engine takes.
    static uint32_t words = 0;
    static uint32_t remaining = 0;
    DAST_EngineInit(
        [](const char*, int32_t* length) -> const char*
        {
            // Both helpers describe the line being run, so they are called from inside the
            // callback while that line is current.
            words = NumberOfArguments();
            remaining = NumberOfArgumentsRemaining();
            *length = 0;
            return "";
        },
        SendBinary, Report);
    EXPECT_EQ(0, Run("  SEND  \"A B\"  C"));
    // Words are split at blanks regardless of quotes, and runs of blanks count once: SEND, "A, B"
    // and C make 4. With the command word used up, 3 remain.
    EXPECT_EQ(4u, words);
    EXPECT_EQ(3u, remaining);
}
