// Tail-first traversal without recursion: short chains use a buffer on the
// stack, long ones a vector.
#pragma once

#include <vector>

namespace klumet {

template <class Rule, class F> void ForEachFromTail(Rule* Head, F&& Fn) {
    constexpr size_t Small = 32;
    Rule* Buffer[Small];
    size_t N = 0;
    Rule* R = Head;
    for (; R != nullptr && N < Small; R = R->Next.get()) Buffer[N++] = R;
    if (R == nullptr) {
        while (N > 0) Fn(*Buffer[--N]);
        return;
    }
    // Counted first: a long chain's pointers grown by doubling would hold
    // both copies at the peak.
    size_t Count = N;
    for (Rule* C = R; C != nullptr; C = C->Next.get()) ++Count;
    std::vector<Rule*> All;
    All.reserve(Count);
    All.assign(Buffer, Buffer + N);
    for (; R != nullptr; R = R->Next.get()) All.push_back(R);
    for (auto It = All.rbegin(); It != All.rend(); ++It) Fn(**It);
}

} // namespace klumet
