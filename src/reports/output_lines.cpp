/*
 * Cuts a stream of bytes into lines across calls: Add keeps an unfinished tail in Partial, and
 * Close hands it over at the end.
 */
#include "reports/output_lines.h"

namespace klumet {

void COutputLines::Add(std::string_view Bytes, std::vector<std::string>& Lines) {
    while (!Bytes.empty()) {
        const size_t End = Bytes.find('\n');
        const std::string_view Piece = Bytes.substr(0, End);
        if (!Cut) {
            // Partial never exceeds MaxLine here, so this cannot wrap below zero.
            const size_t Room = MaxLine - Partial.size();
            Partial.append(Piece.substr(0, Room));
            if (Piece.size() > Room) {
                Lines.push_back(std::move(Partial).append(CutMark));
                Partial.clear();
                Cut = true;
            }
        }
        if (End == std::string_view::npos) return;
        if (!Cut) {
            if (!Partial.empty() && Partial.back() == '\r') Partial.pop_back();
            Lines.push_back(std::move(Partial));
        }
        Partial.clear();
        Cut = false;
        Bytes.remove_prefix(End + 1);
    }
}

void COutputLines::Close(std::vector<std::string>& Lines) {
    // A cut line was already handed over with its mark.
    if (!Partial.empty() && !Cut) Lines.push_back(std::move(Partial));
    Partial.clear();
    Cut = false;
}

} // namespace klumet
