/*
 * Runs a small line-based command program and passes its texts to callbacks set beforehand with
 * DAST_EngineInit. DAST_EngineExecuteScript goes over the program twice: CheckProgram first reads
 * every line and refuses the whole program for one bad line, then ExecuteLine carries the lines
 * out in order. Both passes share ReadLine, which copies a line into g_Line, and ReadCommand,
 * which takes its first word and leaves g_LinePos behind it for the argument readers. Answers from
 * the send callbacks come back through the report callback. All of this state is global, so a
 * callback must not start another program.
 */
#include "DAST_Engine.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

namespace
{

// Rows must stay in the order of eSCRIPT_COMMAND: ReadCommand searches by text, but
// GetScriptCommandText uses the id as the row index.
const StringLookupTableItem CommandStrings[NUM_SCRIPT_COMMANDS] = {
    {"", CMD_BLANK},
    {"LABEL", CMD_LABEL},
    {"CONTROL", CMD_CONTROL},
    {"MATH", CMD_MATH},
    {"COMPARE", CMD_COMPARE},
    {"SEND", CMD_SEND},
    {"SENDBINARY", CMD_SEND_BINARY},
    {"VERSION", CMD_VERSION},
    {"DELAYMS", CMD_DELAYMS},
    {"UNKNOWN", CMD_UNKNOWN},
};

const char UNPROCESSABLE_MESSAGE[] = "Unprocessable script file.";
const char UNRECOGNIZED_MESSAGE[] = "Unrecognized script command - ";
const char VERSION_MESSAGE[] = "Script Engine Version: ";
const char ENGINE_VERSION[] = "0.0.0";
const char NUMBER_CHARACTERS[] = "0123456789+,-.";

// Program being run and the line being read; fixed buffers, no heap.
const char* g_pScript = NULL;
// g_pScript points into the caller's memory and is not a copy, so the program has to stay
// unchanged until DAST_EngineExecuteScript returns.
uint32_t g_ScriptLength = 0;
uint32_t g_ScriptPos = 0;
char g_Line[DAST_ENGINE_MAX_LINE + 1];
uint16_t g_LineLength = 0;
// Where the next argument is read from. NextWord moves it; ReadQuoted and CountWords work on their
// own copy.
uint16_t g_LinePos = 0;

DAST_SEND_FUNCTION g_pSendFunction = NULL;
DAST_SEND_BINARY_FUNCTION g_pSendBinaryFunction = NULL;
DAST_REPORT_FUNCTION g_pReportFunction = NULL;

enum eLineRead
{
    LINE_END,
    LINE_READ,
    LINE_TOO_LONG
};

// A NUL counts as a line break too, so one inside the given size separates lines and does not end
// the program.
bool IsLineBreak(char c)
{
    return c == '\r' || c == '\n' || c == '\0';
}

// Never reads at or past g_ScriptLength.
eLineRead ReadLine()
{
    // Skipping a whole run of breaks makes CR LF a single line end and drops empty lines.
    while (g_ScriptPos < g_ScriptLength && IsLineBreak(g_pScript[g_ScriptPos]))
    {
        ++g_ScriptPos;
    }
    if (g_ScriptPos >= g_ScriptLength)
    {
        return LINE_END;
    }
    uint32_t start = g_ScriptPos;
    while (g_ScriptPos < g_ScriptLength && !IsLineBreak(g_pScript[g_ScriptPos]))
    {
        ++g_ScriptPos;
    }
    uint32_t length = g_ScriptPos - start;
    // The line is emptied before the length test, so a line that is too long leaves no text of the
    // previous one behind. The read position is already past it, and the next call goes on with
    // the following line.
    g_LineLength = 0;
    g_LinePos = 0;
    g_Line[0] = '\0';
    if (length > DAST_ENGINE_MAX_LINE)
    {
        return LINE_TOO_LONG;
    }
    memcpy(g_Line, g_pScript + start, length);
    g_Line[length] = '\0';
    g_LineLength = static_cast<uint16_t>(length);
    return LINE_READ;
}

// Only the space character separates words; a tab is part of a word.
void SkipBlanks(uint16_t* pos)
{
    while (*pos < g_LineLength && g_Line[*pos] == ' ')
    {
        ++*pos;
    }
}

// Reads the next blank-separated word from the read position into word (at most
// DAST_ENGINE_MAX_WORD characters kept); returns its full length, or -1 when none is left.
int32_t NextWord(char* word, uint16_t* start)
{
    SkipBlanks(&g_LinePos);
    if (g_LinePos >= g_LineLength)
    {
        return -1;
    }
    uint16_t begin = g_LinePos;
    while (g_LinePos < g_LineLength && g_Line[g_LinePos] != ' ')
    {
        ++g_LinePos;
    }
    // The full length is returned even when the word is cut to fit, which is how NextNumberWord
    // notices words that are too long.
    int32_t length = g_LinePos - begin;
    int32_t kept = (length > DAST_ENGINE_MAX_WORD) ? DAST_ENGINE_MAX_WORD : length;
    if (word != NULL)
    {
        memcpy(word, g_Line + begin, kept);
        word[kept] = '\0';
    }
    if (start != NULL)
    {
        *start = begin;
    }
    return length;
}

// The command word is upper-cased in place, so command words are case-insensitive.
bool ReadCommand(char* word, eSCRIPT_COMMAND* command)
{
    g_LinePos = 0;
    uint16_t start = 0;
    SkipBlanks(&g_LinePos);
    // Stops at the first space, so the arguments keep their case: send "Abc" becomes SEND "Abc".
    // This changes g_Line only, not the caller's program.
    for (uint16_t i = g_LinePos; i < g_LineLength && g_Line[i] != ' '; ++i)
    {
        g_Line[i] = static_cast<char>(toupper(static_cast<unsigned char>(g_Line[i])));
    }
    // False only for a line of nothing but spaces; such a line is neither an error nor a command.
    if (NextWord(word, &start) < 0)
    {
        return false;
    }
    *command = CMD_UNKNOWN;
    for (const StringLookupTableItem& entry : CommandStrings)
    {
        if (strcmp(word, entry.item) == 0)
        {
            *command = static_cast<eSCRIPT_COMMAND>(entry.id);
            break;
        }
    }
    return true;
}

enum eQuoted
{
    QUOTED_NONE,
    QUOTED_READ,
    QUOTED_TOO_LONG
};

// The text after the first double quote from the read position up to the next one
// or the end of the line; no escapes. openingQuoteLast: the quote ended the line.
eQuoted ReadQuoted(char* text, uint16_t* length, bool* openingQuoteLast)
{
    uint16_t pos = g_LinePos;
    while (pos < g_LineLength && g_Line[pos] != '"')
    {
        ++pos;
    }
    if (pos >= g_LineLength)
    {
        return QUOTED_NONE;
    }
    // The closing quote is optional: SEND "abc without one still gives abc.
    ++pos;
    *openingQuoteLast = (pos >= g_LineLength);
    uint16_t start = pos;
    while (pos < g_LineLength && g_Line[pos] != '"')
    {
        ++pos;
    }
    uint16_t count = pos - start;
    // 127 characters fit beside the NUL; 128 are refused, not cut.
    if (count > DAST_ENGINE_MAX_TEXT)
    {
        return QUOTED_TOO_LONG;
    }
    memcpy(text, g_Line + start, count);
    text[count] = '\0';
    *length = count;
    return QUOTED_READ;
}

void ReportAnswer(const char* answer, int32_t length)
{
    if (answer != NULL && length >= 0)
    {
        DAST_EngineReport(answer, static_cast<uint32_t>(length));
    }
}

void ExecuteSend()
{
    char text[DAST_ENGINE_MAX_TEXT + 1];
    uint16_t length = 0;
    bool openingQuoteLast = false;
    if (ReadQuoted(text, &length, &openingQuoteLast) != QUOTED_READ)
    {
        return;
    }
    // SEND "" is passed over, while a line that ends with its opening quote goes on with an empty
    // text and length -1, which tells the callback to read up to the NUL.
    if (length == 0 && !openingQuoteLast)
    {
        return;
    }
    const char* answer = NULL;
    int32_t answerLength = openingQuoteLast ? -1 : length;
    DAST_EngineSendCommand(text, &answer, &answerLength);
    ReportAnswer(answer, answerLength);
}

// SENDBINARY encoding "data": the encoding is the word between the blank that
// ends the command word and the next blank.
void ExecuteSendBinary()
{
    // The read position is on the space after the command word. For SENDBINARY hex "00" first is
    // 10 and second is 14, so the encoding length is 14 - 10 - 1 = 3.
    uint16_t first = g_LinePos;
    if (first >= g_LineLength)
    {
        return;
    }
    uint16_t second = first + 1;
    while (second < g_LineLength && g_Line[second] != ' ')
    {
        ++second;
    }
    if (second >= g_LineLength)
    {
        return;
    }
    uint16_t encodingLength = second - first - 1;
    if (encodingLength > DAST_ENGINE_MAX_ENCODING)
    {
        return;
    }
    char encoding[DAST_ENGINE_MAX_ENCODING + 1];
    memcpy(encoding, g_Line + first + 1, encodingLength);
    encoding[encodingLength] = '\0';

    char data[DAST_ENGINE_MAX_TEXT + 1];
    uint16_t length = 0;
    bool openingQuoteLast = false;
    if (ReadQuoted(data, &length, &openingQuoteLast) != QUOTED_READ || length == 0)
    {
        return;
    }
    const char* answer = NULL;
    int32_t answerLength = length;
    DAST_EngineSendBinaryCommand(data, encoding, &answer, &answerLength);
    ReportAnswer(answer, answerLength);
}

// The next word as a number: only digits and "+,-." are allowed; the value is
// the decimal number at its start.
bool NextNumberWord(char* word)
{
    // The length is tested before the characters, because a cut word could look valid. "1,5"
    // passes the character test, but the conversion stops at the comma and gives 1.
    int32_t length = NextWord(word, NULL);
    if (length < 0 || length > DAST_ENGINE_MAX_NUMBER)
    {
        return false;
    }
    return strspn(word, NUMBER_CHARACTERS) == static_cast<size_t>(length);
}

void SleepMilliseconds(long long ms)
{
    struct timespec wait;
    // Kept within a 32-bit time_t so a huge value cannot wrap to a short or invalid wait.
    long long seconds = ms / 1000;
    wait.tv_sec = static_cast<time_t>(seconds > INT32_MAX ? INT32_MAX : seconds);
    // The remainder as nanoseconds: 2500 ms becomes 2 s and 500000000 ns.
    wait.tv_nsec = static_cast<long>((ms % 1000) * 1000000L);
    struct timespec left;
    // A signal ends nanosleep early; going on with the time left keeps the total wait as asked.
    while (nanosleep(&wait, &left) != 0 && errno == EINTR)
    {
        wait = left;
    }
}

void ExecuteDelay()
{
    char word[DAST_ENGINE_MAX_WORD + 1];
    if (!NextNumberWord(word))
    {
        return;
    }
    // strtoll saturates instead of overflowing; a negative wait is no wait.
    long long ms = strtoll(word, NULL, 10);
    if (ms > 0)
    {
        SleepMilliseconds(ms);
    }
}

void ReportText(const char* prefix, const char* text)
{
    // Sized for the longer of the two prefixes plus the longest word. A new, longer prefix would
    // need a larger buffer. No NUL is added, since the length is passed along.
    char message[sizeof(UNRECOGNIZED_MESSAGE) + DAST_ENGINE_MAX_WORD];
    size_t prefixLength = strlen(prefix);
    size_t textLength = strnlen(text, DAST_ENGINE_MAX_WORD);
    memcpy(message, prefix, prefixLength);
    memcpy(message + prefixLength, text, textLength);
    DAST_EngineReport(message, static_cast<uint32_t>(prefixLength + textLength));
}

void ExecuteLine()
{
    char word[DAST_ENGINE_MAX_WORD + 1];
    eSCRIPT_COMMAND command = CMD_BLANK;
    if (!ReadCommand(word, &command))
    {
        return;
    }
    switch (command)
    {
    case CMD_SEND:
        ExecuteSend();
        break;
    case CMD_SEND_BINARY:
        ExecuteSendBinary();
        break;
    case CMD_DELAYMS:
        ExecuteDelay();
        break;
    case CMD_VERSION:
        ReportText(VERSION_MESSAGE, ENGINE_VERSION);
        break;
    // These words are known, so CheckProgram lets them pass, but running them only reports the
    // word as unrecognized and goes on with the next line.
    case CMD_LABEL:
    case CMD_CONTROL:
    case CMD_MATH:
    case CMD_COMPARE:
        ReportText(UNRECOGNIZED_MESSAGE, word);
        break;
    default:
        break;
    }
}

// A line that does not fit the line buffer refuses the program like an unknown word.
bool CheckProgram()
{
    g_ScriptPos = 0;
    for (;;)
    {
        eLineRead read = ReadLine();
        if (read == LINE_END)
        {
            return true;
        }
        if (read == LINE_TOO_LONG)
        {
            return false;
        }
        char word[DAST_ENGINE_MAX_WORD + 1];
        eSCRIPT_COMMAND command = CMD_BLANK;
        // One unknown word refuses everything before any line has run, so a bad last line means
        // that nothing is sent.
        if (ReadCommand(word, &command) && command == CMD_UNKNOWN)
        {
            return false;
        }
    }
}

// Quotes do not group words: SEND "a b" counts as 3.
int32_t CountWords(uint16_t from)
{
    int32_t count = 0;
    uint16_t pos = from;
    for (;;)
    {
        SkipBlanks(&pos);
        if (pos >= g_LineLength)
        {
            return count;
        }
        ++count;
        while (pos < g_LineLength && g_Line[pos] != ' ')
        {
            ++pos;
        }
    }
}

} // namespace

// A callback may be NULL: its texts are then dropped and the calls still return 0. Any earlier
// program and line are forgotten.
DAST_ENGINE_STATUS DAST_EngineInit(DAST_SEND_FUNCTION pSendFunction,
                                   DAST_SEND_BINARY_FUNCTION pSendBinaryFunction,
                                   DAST_REPORT_FUNCTION pReportFunction)
{
    g_pSendFunction = pSendFunction;
    g_pSendBinaryFunction = pSendBinaryFunction;
    g_pReportFunction = pReportFunction;
    g_pScript = NULL;
    g_ScriptLength = 0;
    g_ScriptPos = 0;
    g_Line[0] = '\0';
    g_LineLength = 0;
    g_LinePos = 0;
    return 0;
}

DAST_ENGINE_STATUS DAST_EngineExecuteScript(const char* script, uint32_t size)
{
    if (script == NULL)
    {
        return -EINVAL;
    }
    g_pScript = script;
    g_ScriptLength = size;

    if (!CheckProgram())
    {
        DAST_EngineReport(UNPROCESSABLE_MESSAGE, sizeof(UNPROCESSABLE_MESSAGE) - 1);
        return -EIO;
    }

    // Failures inside single lines are passed over; the run always goes to the end.
    g_ScriptPos = 0;
    for (;;)
    {
        eLineRead read = ReadLine();
        if (read == LINE_END)
        {
            break;
        }
        // CheckProgram has already refused lines that are too long, so this pass normally sees
        // only lines that were read.
        if (read == LINE_READ)
        {
            ExecuteLine();
        }
    }
    return 0;
}

// Without a callback *rsp becomes NULL and *rspLength keeps its value, so callers must test the
// pointer before they use the length.
DAST_ENGINE_STATUS DAST_EngineSendCommand(const char* cmd, const char** rsp, int32_t* rspLength)
{
    if (rsp == NULL || rspLength == NULL)
    {
        return -EINVAL;
    }
    *rsp = (g_pSendFunction != NULL) ? g_pSendFunction(cmd, rspLength) : NULL;
    return 0;
}

DAST_ENGINE_STATUS DAST_EngineSendBinaryCommand(const char* cmd, const char* encoding, const char** rsp,
                                                int32_t* rspLength)
{
    if (rsp == NULL || rspLength == NULL)
    {
        return -EINVAL;
    }
    *rsp = (g_pSendBinaryFunction != NULL) ? g_pSendBinaryFunction(cmd, encoding, rspLength) : NULL;
    return 0;
}

DAST_ENGINE_STATUS DAST_EngineReport(const char* msg, uint32_t size)
{
    if (g_pReportFunction != NULL)
    {
        g_pReportFunction(msg, size);
    }
    return 0;
}

uint32_t NumberOfArguments(void)
{
    // Counts from the start of the line, so the command word is included: DELAYMS 10 gives 2.
    return static_cast<uint32_t>(CountWords(0));
}

uint32_t NumberOfArgumentsRemaining(void)
{
    return static_cast<uint32_t>(CountWords(g_LinePos));
}

DAST_ENGINE_STATUS NextArgDouble(double* value)
{
    char word[DAST_ENGINE_MAX_WORD + 1];
    if (value == NULL)
    {
        return -EINVAL;
    }
    // A refused word has still been consumed, so a second call looks at the word after it.
    if (!NextNumberWord(word))
    {
        return -EINVAL;
    }
    *value = strtod(word, NULL);
    return 0;
}

const char* GetScriptCommandText(int32_t cmdID)
{
    if (cmdID < 0 || cmdID >= NUM_SCRIPT_COMMANDS)
    {
        return "UNKNOWN";
    }
    return CommandStrings[cmdID].item;
}

const char* FunctionName(void)
{
    return "";
}

const char* CmdFunctionName(void)
{
    return "";
}
