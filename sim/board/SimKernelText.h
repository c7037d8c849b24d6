#pragma once

// The kernel's parsing of attribute text: kstrto*() and sysfs_streq().

#include <cstdint>
#include <string>

namespace SimKernelText
{
// kstrtoll(): optional sign, base 0 (0x.. hex, 0.. octal) or the given base,
// one trailing line feed allowed, nothing else. False = EINVAL (ERANGE folded in).
bool ToLong(const std::string& text, int base, long long* value);
bool ToULong(const std::string& text, int base, unsigned long long* value);
// sysfs_streq(): equal, ignoring one trailing line feed on either side.
bool Equal(const std::string& text, const char* word);
} // namespace SimKernelText
