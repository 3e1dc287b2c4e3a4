/*
 * Turns a note and at most one pending replacement into the lock file's text, and such a text back
 * into a CLockResult. LockText escapes the temporary name, so that the tabs and newlines that
 * divide the record stay unambiguous. ReadLockText goes line by line and hands a journal line to
 * ReadJournalLine, which splits, checks and unescapes it. The functions keep no state between
 * calls.
 */
#include "host/lock_text.h"

#include <charconv>
#include <vector>

namespace klumet {

namespace {

constexpr std::string_view EndLine = "end\n";

// A journal line: "replace" (or an earlier klumet's "rewrite", which had no
// kind field), the device, the old and new inodes, the old digest ("-" for
// none), the kind, and the temporary name.
std::string ReadJournalLine(std::string_view Line, CRewriteFacts& J) {
    const std::vector<std::string_view> F = TabFields(Line);
    const bool Earlier = F[0] == "rewrite";
    // The count is settled before a higher index is used; F[0] is there even for an empty line,
    // since TabFields gives at least one field.
    if (F.size() != (Earlier ? 7u : 8u)) return "a journal line has the wrong number of fields";
    if (!NumberField(F[1], J.Device) || !NumberField(F[2], J.OldInode) ||
        !NumberField(F[3], J.NewInode))
        return "a journal line's file number is not a number";
    J.OldKnown = F[4] != "-";
    // Either both halves of the digest are "-" or neither is; a dash beside a number is refused.
    if (J.OldKnown != (F[5] != "-") ||
        (J.OldKnown && (!NumberField(F[4], J.Old.A) || !NumberField(F[5], J.Old.B))))
        return "a journal line's digest is not a number";
    if (!Earlier && F[6] != "probe" && F[6] != "rewrite")
        return "a journal line names no kind klumet writes";
    J.Probe = !Earlier && F[6] == "probe";
    if (Earlier) {
        J.Temp = std::string(F[6]);
    } else if (!UnescapeField(F[7], J.Temp)) {
        return "a journal line's file name is not escaped as klumet escapes it";
    }
    // Checked after the unescaping, so that a slash written as %2F is caught too.
    if (J.Temp.empty() || J.Temp.find('/') != std::string::npos)
        return "a journal line's file name is not a name in the folder";
    return {};
}

int HexDigit(char C) {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    return -1;
}

} // namespace

std::vector<std::string_view> TabFields(std::string_view Line) {
    // The views point into Line's bytes, which must outlive them. A tab at the end gives an empty
    // last field.
    std::vector<std::string_view> F;
    for (size_t At = 0;;) {
        const size_t Tab = Line.find('\t', At);
        F.push_back(Line.substr(At, Tab == std::string_view::npos ? Tab : Tab - At));
        if (Tab == std::string_view::npos) return F;
        At = Tab + 1;
    }
}

std::string EscapeField(std::string_view Text) {
    static const char Hex[] = "0123456789ABCDEF";
    std::string Out;
    for (const char C : Text) {
        // Unsigned, so that UTF-8 bytes from 0x80 up pass unchanged; as a negative char they would
        // count as below 0x20.
        const auto U = static_cast<unsigned char>(C);
        if (U < 0x20 || U == 0x7F || C == '%')
            Out += '%', Out += Hex[U >> 4], Out += Hex[U & 15];
        else
            Out += C;
    }
    return Out;
}

bool UnescapeField(std::string_view Field, std::string& Text) {
    Text.clear();
    for (size_t I = 0; I < Field.size(); ++I) {
        if (Field[I] != '%') {
            Text += Field[I];
            continue;
        }
        // Two characters must follow the %: "%09" passes at I = 0, as 2 < 3, but "%0" does not.
        const int High = I + 2 < Field.size() ? HexDigit(Field[I + 1]) : -1;
        const int Low = High >= 0 ? HexDigit(Field[I + 2]) : -1;
        if (Low < 0) return false;
        Text += static_cast<char>(High * 16 + Low);
        I += 2;
    }
    return true;
}

bool NumberField(std::string_view Field, uint64_t& Value) {
    const char* End = Field.data() + Field.size();
    const auto [Ptr, Err] = std::from_chars(Field.data(), End, Value);
    // The parse stops at the first character that is no digit, hence the test of Ptr: "12x" is
    // refused, though Value is 12 by then. A number too large for 64 bits fails by Err.
    return !Field.empty() && Err == std::errc() && Ptr == End;
}

std::string LockText(const std::string& Note, const CRewriteFacts* J) {
    // A note must end with a newline when a journal follows, or the two run together into one
    // line.
    std::string Text = Note;
    if (J != nullptr) {
        Text += "replace\t" + std::to_string(J->Device) + "\t" + std::to_string(J->OldInode) +
                "\t" + std::to_string(J->NewInode) + "\t";
        Text += J->OldKnown ? std::to_string(J->Old.A) + "\t" + std::to_string(J->Old.B)
                            : std::string("-\t-");
        Text += J->Probe ? "\tprobe\t" : "\trewrite\t";
        Text += EscapeField(J->Temp) + "\n";
    }
    if (!Text.empty()) Text += EndLine;
    return Text;
}

void ReadLockText(std::string_view Text, CLockResult& R) {
    R.Text = std::string(Text);
    // Up to the end line; an earlier klumet wrote none.
    for (size_t At = 0; At < Text.size();) {
        const size_t Eol = Text.find('\n', At);
        if (Eol == std::string_view::npos) {
            // A line cut short: a kill or a power cut part way.
            R.JournalError = "its last line is cut short";
            return;
        }
        const std::string_view Line = Text.substr(At, Eol - At);
        At = Eol + 1;
        if (Line == EndLine.substr(0, 3)) return;
        if (Line.substr(0, 8) == "replace\t" || Line.substr(0, 8) == "rewrite\t") {
            if (R.Journaled) {
                R.JournalError = "it tells of two rewrites at once";
                return;
            }
            // Set before the line is parsed: after a bad line Journaled is true and Rewrite may be
            // half filled, so JournalError has to be looked at first.
            R.Journaled = true;
            if (std::string Why = ReadJournalLine(Line, R.Rewrite); !Why.empty()) {
                R.JournalError = std::move(Why);
                return;
            }
        } else {
            R.Note.append(Line).append("\n");
        }
    }
}

} // namespace klumet
