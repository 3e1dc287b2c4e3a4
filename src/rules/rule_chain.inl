// Tail-first traversal without recursion and without a pointer to each rule:
// the chain is taken in pieces, from the last piece back to the first.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace klumet {

// The rules of a chain from its tail back to its head, one at a time. It
// holds the head of each piece of the chain and the rules of the piece at
// hand: a million rules cost some kilobytes where a pointer each would cost
// megabytes beside the rules at the peak of a rewrite, and a chain of one
// piece (most of them) allocates nothing. Each rule is visited twice, as a
// list of pointers would visit it. The chain must not change meanwhile.
template <class Rule> class CFromTail {
  public:
    explicit CFromTail(Rule* Head) {
        Rule* R = Head;
        for (; R != nullptr && Held < Piece; R = R->Next.get()) Rules[Held++] = R;
        if (R == nullptr) return; // one piece, held already
        Held = 0;
        Starts.push_back(Head);
        for (size_t N = 0; R != nullptr; R = R->Next.get(), ++N)
            if (N % Piece == 0) Starts.push_back(R);
    }
    // The next rule towards the head; null after the head.
    Rule* Next() {
        if (Held == 0) {
            if (Starts.empty()) return nullptr;
            Rule* R = Starts.back();
            Starts.pop_back();
            for (; R != nullptr && Held < Piece; R = R->Next.get()) Rules[Held++] = R;
        }
        return Rules[--Held];
    }

  private:
    static constexpr size_t Piece = 256;
    std::array<Rule*, Piece> Rules;
    size_t Held = 0;           // Rules[0, Held) not given yet
    std::vector<Rule*> Starts; // the heads of the pieces not read yet, in chain order
};

template <class Rule, class F> void ForEachFromTail(Rule* Head, F&& Fn) {
    CFromTail<Rule> All(Head);
    while (Rule* R = All.Next()) Fn(*R);
}

} // namespace klumet
