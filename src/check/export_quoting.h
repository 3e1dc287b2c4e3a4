// The words of a job as a systemd unit or a CronJob's JSON holds them:
// quoted so that systemd reads back exactly klumet's bytes, shown so that no
// name ends or joins a unit's line, or the reason they cannot be held.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace klumet {

// A word on a unit's ExecStart= or Environment= line: double-quoted, with
// the escapes systemd reads back ("\\", "\"", "\xNN"), "%%" for a percent
// sign (a specifier otherwise) and, with Dollars (a command line), "$$" for a
// dollar sign (a variable there; in Environment= it is not special).
std::string UnitWord(std::string_view Word, bool Dollars);

// Text for people on a unit line (a comment, Description=) or in a message,
// which systemd never unescapes: control characters, backslashes and bytes
// that are not UTF-8 as "\xNN", so that none ends or joins a line; with
// Specifiers, "%%" for "%".
std::string Shown(std::string_view Text, bool Specifiers);

// A path on a unit line, where systemd expands specifiers and unescapes
// nothing else.
std::string UnitPath(std::string_view Path);

// Why a path (What names it) cannot stand on a unit line as it is, or empty.
std::string PathTrouble(const std::string& What, const std::string& Path);

// Why systemd cannot run COMSPEC as its ExecStart= executable, or empty.
std::string ComspecTrouble(const std::string& Comspec);

// Why Texts (What names them) are not UTF-8, with Because, or empty.
std::string Utf8Trouble(const std::string& What, const std::vector<std::string>& Texts,
                        const std::string& Because);

// Why a CronJob's JSON cannot carry Texts unchanged (JSON holds UTF-8
// only), or empty; What names them ("its command line").
std::string JsonTrouble(const std::string& What, const std::vector<std::string>& Texts);

} // namespace klumet
