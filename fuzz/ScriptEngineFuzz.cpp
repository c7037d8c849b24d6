// The script engine on arbitrary program text, with callbacks that answer
// arbitrary bytes. The program is handed over in a buffer of exactly its length
// (no terminator), so a read past it is caught. A refused program sends
// nothing; every text sent is a whole quoted text within its limits; every
// report is either a fixed message or exactly the answer just received; waits
// are checked and skipped.
//
// Input: program bytes, answer bytes, then one byte giving the answer's length.

#include "FuzzCheck.h"
#include "lib/dast.engine/src/DAST_Engine.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace
{
const char UNPROCESSABLE[] = "Unprocessable script file.";
const char UNRECOGNIZED[] = "Unrecognized script command - ";
const char VERSION[] = "Script Engine Version: 0.0.0";

struct Run
{
    std::vector<char> answer;
    bool answerNull = false;
    const char* lastAnswer = nullptr;
    int32_t lastAnswerLength = -1;
    bool answerPending = false;
    int sends = 0;
    int reports = 0;
    bool refused = false;
};
Run g_Run;

bool IsLineBreak(char c)
{
    return c == '\r' || c == '\n' || c == '\0';
}

const char* Answer(int32_t* length)
{
    static const char empty[1] = {'\0'};
    if (g_Run.answerNull)
        g_Run.lastAnswer = nullptr;
    else
        g_Run.lastAnswer = g_Run.answer.empty() ? empty : g_Run.answer.data();
    *length = int32_t(g_Run.answer.size());
    g_Run.lastAnswerLength = *length;
    // A NULL answer is not reported.
    g_Run.answerPending = !g_Run.answerNull;
    ++g_Run.sends;
    return g_Run.lastAnswer;
}

void CheckQuotedText(const char* text, int32_t length)
{
    FUZZ_CHECK(text != nullptr);
    const size_t n = std::strlen(text);
    if (length == -1)
        FUZZ_CHECK(n == 0);
    else
        FUZZ_CHECK(length >= 0 && size_t(length) == n);
    FUZZ_CHECK(n <= DAST_ENGINE_MAX_TEXT);
    for (size_t i = 0; i < n; ++i)
        FUZZ_CHECK(text[i] != '"' && !IsLineBreak(text[i]));
}

const char* Send(const char* cmd, int32_t* length)
{
    FUZZ_CHECK(length != nullptr);
    CheckQuotedText(cmd, *length);
    return Answer(length);
}

const char* SendBinary(const char* data, const char* encoding, int32_t* length)
{
    FUZZ_CHECK(length != nullptr && *length > 0);
    CheckQuotedText(data, *length);
    FUZZ_CHECK(encoding != nullptr);
    const size_t n = std::strlen(encoding);
    FUZZ_CHECK(n <= DAST_ENGINE_MAX_ENCODING);
    for (size_t i = 0; i < n; ++i)
        FUZZ_CHECK(encoding[i] != ' ' && !IsLineBreak(encoding[i]));
    return Answer(length);
}

void Report(const char* msg, uint32_t size)
{
    ++g_Run.reports;
    if (g_Run.answerPending)
    {
        // The answer just received, handed on as it came.
        FUZZ_CHECK(msg == g_Run.lastAnswer && int64_t(size) == g_Run.lastAnswerLength);
        g_Run.answerPending = false;
        if (size > 0)
        {
            volatile char last = msg[size - 1];
            (void)last;
        }
        return;
    }
    FUZZ_CHECK(msg != nullptr);
    const std::string text(msg, size);
    if (text == UNPROCESSABLE)
    {
        g_Run.refused = true;
        return;
    }
    if (text == VERSION)
        return;
    FUZZ_CHECK(text.compare(0, sizeof(UNRECOGNIZED) - 1, UNRECOGNIZED) == 0);
    const std::string word = text.substr(sizeof(UNRECOGNIZED) - 1);
    FUZZ_CHECK(word == "LABEL" || word == "CONTROL" || word == "MATH" || word == "COMPARE");
}
} // namespace

// The engine's waits: checked for a sound request and not slept.
extern "C" int __wrap_nanosleep(const struct timespec* request, struct timespec* remaining)
{
    (void)remaining;
    FUZZ_CHECK(request != nullptr && request->tv_sec >= 0 && request->tv_nsec >= 0 &&
               request->tv_nsec < 1000000000L);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t answerLength = data[size - 1] < size - 1 ? data[size - 1] : size - 1;
    const size_t programLength = size - 1 - answerLength;

    g_Run = Run();
    g_Run.answer.assign(data + programLength, data + programLength + answerLength);
    g_Run.answerNull = answerLength == 0 && (data[size - 1] & 1);
    // Exactly the program's bytes, with nothing after them.
    char* program = static_cast<char*>(std::malloc(programLength ? programLength : 1));
    if (programLength)
        std::memcpy(program, data, programLength);

    DAST_EngineInit(&Send, &SendBinary, &Report);
    const DAST_ENGINE_STATUS status = DAST_EngineExecuteScript(program, uint32_t(programLength));
    FUZZ_CHECK(status == 0 || status == -EIO);
    if (status == -EIO)
        FUZZ_CHECK(g_Run.refused && g_Run.sends == 0 && g_Run.reports == 1);
    else
        FUZZ_CHECK(!g_Run.refused);
    FUZZ_CHECK(!g_Run.answerPending);
    std::free(program);
    return 0;
}
