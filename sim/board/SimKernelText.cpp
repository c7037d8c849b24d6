/*
 * Parses attribute text by rules stricter than strtoull alone. Each function first drops one line
 * feed; ToLong then takes off a minus and leaves the digits to ToULong, and the caller's value is
 * written only on success.
 */
#include "SimKernelText.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace
{
std::string Strip(const std::string& text)
{
    if (!text.empty() && text.back() == '\n')
        return text.substr(0, text.size() - 1);
    return text;
}
} // namespace

bool SimKernelText::ToULong(const std::string& text, int base, unsigned long long* value)
{
    std::string body = Strip(text);
    if (!body.empty() && body[0] == '+')
        body.erase(0, 1);
    // strtoull itself would skip leading spaces and take a minus sign, so the first character must
    // be a hex digit; in base 10 an "a" passes here but fails the end check below.
    if (body.empty() || !std::isxdigit(static_cast<unsigned char>(body[0])))
        return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long parsed = std::strtoull(body.c_str(), &end, base);
    if (errno != 0 || end != body.c_str() + body.size())
        return false;
    *value = parsed;
    return true;
}

bool SimKernelText::ToLong(const std::string& text, int base, long long* value)
{
    std::string body = Strip(text);
    bool negative = false;
    if (!body.empty() && body[0] == '-')
    {
        negative = true;
        body.erase(0, 1);
    }
    unsigned long long magnitude = 0;
    if (!ToULong(body, base, &magnitude))
        return false;
    if (magnitude > static_cast<unsigned long long>(INT64_MAX))
        return false;
    *value = negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
    return true;
}

bool SimKernelText::Equal(const std::string& text, const char* word)
{
    return Strip(text) == Strip(word);
}
