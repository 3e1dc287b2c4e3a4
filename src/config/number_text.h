// How klumet.cfg writes its numbers and reads them back: the one place for
// the format's number rules, shared by the timer lines and the configuration.
#pragma once

#include "host/ascii.h" // AppendInt

#include <cstdint>
#include <string>
#include <string_view>

namespace klumet {

// Blanks, a sign, then decimal digits or "$" and one to eight hex digits, and
// nothing else. 0 for anything invalid.
int32_t ParseInt(std::string_view Text);

// Plain signed decimal, except the one 32-bit value that the reader's decimal
// cannot hold (-2147483648), which is written as "$80000000" so that a
// rewrite never turns it into 0.
void AppendConfigNumber(std::string& Out, int32_t Value);
// The same into a buffer of at least ConfigNumberChars; returns its end.
constexpr size_t ConfigNumberChars = 11;
char* WriteConfigNumber(char* At, int32_t Value);

} // namespace klumet
