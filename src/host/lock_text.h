// The lock file's text: the holder's note (its own lines, which the host
// does not read), the journal of a replacement under way, and a last line
// "end", so that the tail of a longer earlier text, left by a kill between
// the write and the truncation, is never read as part of it.
#pragma once

#include "host/files.h"

#include <string>
#include <string_view>
#include <vector>

namespace klumet {

// A name or any text as one field of a line: %, tab, CR, LF and the other
// control bytes as %XX.
std::string EscapeField(std::string_view Text);
// The text again; false when a % is not followed by two hex digits.
bool UnescapeField(std::string_view Field, std::string& Text);
// The tab-separated fields of a line (one, when it has no tab).
std::vector<std::string_view> TabFields(std::string_view Line);
// A field as a whole unsigned number; false when it is not one.
bool NumberField(std::string_view Field, uint64_t& Value);

std::string LockText(const std::string& Note, const CRewriteFacts* Journal);
// Splits a lock file's text into R.Note, R.Rewrite (R.Journaled) and, when a
// journal line cannot be read, R.JournalError.
void ReadLockText(std::string_view Text, CLockResult& R);

} // namespace klumet
