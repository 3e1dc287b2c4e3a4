/*
 * Turns a job's words, paths and notes into text for a systemd unit, and gives the reason when a
 * text cannot be held there or in JSON. The writers always return text; the checks return a
 * message, or an empty string when they find nothing. UnitPath escapes percent signs only, so a
 * path has to pass PathTrouble before it is written. ComspecTrouble runs that check itself, then
 * adds the rules for an executable.
 */
#include "check/export_quoting.h"

#include "reports/json_sink.h"

#include <cstdio>

namespace klumet {

namespace {

// Takes an unsigned byte because a negative char would widen to an int with leading f digits. A
// newline gives \x0a, always four characters.
std::string Hex(unsigned char B) {
    char Text[8];
    std::snprintf(Text, sizeof Text, "\\x%02x", B);
    return Text;
}

// Tab and newline count too; bytes from 0x80 up do not, so each caller decides about those itself.
bool Control(unsigned char B) {
    return B < 0x20 || B == 0x7F;
}

// The first byte of Text that is not part of a UTF-8 sequence, or npos.
size_t NotUtf8(std::string_view Text) {
    for (size_t At = 0; At < Text.size();) {
        const size_t N = Utf8Length(Text.substr(At));
        // Zero means no sequence starts here; returning also keeps the loop from standing still.
        if (N == 0) return At;
        At += N;
    }
    return std::string_view::npos;
}

} // namespace

std::string UnitWord(std::string_view Word, bool Dollars) {
    std::string Out = "\"";
    for (const char C : Word) {
        const auto B = static_cast<unsigned char>(C);
        // Bytes from 0x80 up are escaped one by one even in valid UTF-8, so the word comes out as
        // plain ASCII: é becomes \xc3\xa9.
        if (C == '"' || C == '\\')
            Out += '\\', Out += C;
        else if (C == '%')
            Out += "%%";
        else if (C == '$' && Dollars)
            Out += "$$";
        else if (Control(B) || B >= 0x80)
            Out += Hex(B);
        else
            Out += C;
    }
    return Out + "\"";
}

std::string Shown(std::string_view Text, bool Specifiers) {
    std::string Out;
    while (!Text.empty()) {
        const auto B = static_cast<unsigned char>(Text[0]);
        const size_t N = Utf8Length(Text);
        // The backslash is escaped as \x5c, so a literal \x0a in the text cannot be mistaken for a
        // shown newline.
        if (N == 0 || Control(B) || B == '\\')
            Out += Hex(B);
        else if (B == '%' && Specifiers)
            Out += "%%";
        else
            Out.append(Text.substr(0, N));
        // A bad byte is skipped alone, so a valid sequence right after it is still shown whole.
        Text.remove_prefix(N == 0 ? 1 : N);
    }
    return Out;
}

std::string UnitPath(std::string_view Path) {
    std::string Out;
    for (const char C : Path) Out += C == '%' ? std::string("%%") : std::string(1, C);
    return Out;
}

// systemd unescapes no path and takes only UTF-8.
std::string PathTrouble(const std::string& What, const std::string& Path) {
    for (const char C : Path)
        if (Control(static_cast<unsigned char>(C)))
            return What + " holds the control character " + Hex(static_cast<unsigned char>(C)) +
                   ", which a unit cannot say";
    if (NotUtf8(Path) != std::string_view::npos)
        return What + " is not UTF-8, and systemd takes no other";
    if (!Path.empty() && Path.back() == '\\')
        return What + " ends in \\, which would join the unit's next line to it";
    if (!Path.empty() && Path.back() == ' ') return What + " ends in a blank, which systemd drops";
    // Only a whole component counts: a name such as "a..b" passes.
    if (Path == ".." || Path.starts_with("../") || Path.ends_with("/..") ||
        Path.find("/../") != std::string::npos)
        return What + " holds a \"..\" after a folder name, which systemd refuses (and a link "
                      "before it may lead elsewhere)";
    return {};
}

std::string ComspecTrouble(const std::string& Comspec) {
    const std::string What = "COMSPEC " + Shown(Comspec, false);
    if (std::string Why = PathTrouble(What, Comspec); !Why.empty()) return Why;
    // An empty value ends here, so back() below has a byte to read.
    if (Comspec.empty() || Comspec[0] != '/')
        return What + " is no absolute path: klumet looks it up in PATH, systemd in its own";
    if (const size_t At = Comspec.find_first_of("\"'\\$"); At != std::string::npos)
        return What + " holds " + Comspec[At] + ", which " +
               (Comspec[At] == '$' ? "systemd reads as a variable in the job's argv[0]"
                                   : "systemd refuses in an executable's name");
    for (const char* Odd : {"//", "/./", "/../"})
        if (Comspec.find(Odd) != std::string::npos)
            return What + " is not a plain path (" + Odd + "), which systemd refuses";
    if (Comspec.back() == '/' || Comspec.ends_with("/.") || Comspec.ends_with("/.."))
        return What + " names a folder";
    return {};
}

std::string Utf8Trouble(const std::string& What, const std::vector<std::string>& Texts,
                        const std::string& Because) {
    for (const std::string& Text : Texts)
        if (const size_t At = NotUtf8(Text); At != std::string_view::npos)
            return What + " is not UTF-8 (byte " + Hex(static_cast<unsigned char>(Text[At])) +
                   "), and " + Because;
    return {};
}

// Only the encoding is checked: control characters pass, as JSON can escape them.
std::string JsonTrouble(const std::string& What, const std::vector<std::string>& Texts) {
    return Utf8Trouble(What, Texts, "a CronJob's JSON would change it");
}

} // namespace klumet
