#include "host/files.h"

#include <cstring>

namespace klumet {

CContent HashText(std::string_view Text) {
    // Four independent lanes of multiply-rotate rounds over 32-byte blocks
    // (fast on megabytes: the file is hashed at every load and rewrite), then
    // two 64-bit halves, each folded from all four lanes.
    constexpr uint64_t P1 = 0x9E3779B185EBCA87ULL, P2 = 0xC2B2AE3D27D4EB4FULL,
                       P3 = 0x165667B19E3779F9ULL, P4 = 0x85EBCA77C2B2AE63ULL;
    auto Rotl = [](uint64_t X, int R) { return (X << R) | (X >> (64 - R)); };
    auto Round = [&](uint64_t Acc, uint64_t W) { return Rotl(Acc + W * P2, 31) * P1; };
    auto Word = [&](size_t At) {
        uint64_t W;
        std::memcpy(&W, Text.data() + At, 8);
        return W;
    };
    const uint64_t Size = Text.size();
    uint64_t L[4] = {P1 + P2, P2, 0, 0 - P1};
    size_t I = 0;
    for (; I + 32 <= Text.size(); I += 32)
        for (int J = 0; J < 4; ++J) L[J] = Round(L[J], Word(I + 8 * static_cast<size_t>(J)));
    for (int J = 0; I + 8 <= Text.size(); I += 8, ++J) L[J & 3] = Round(L[J & 3], Word(I));
    uint64_t Last = 0;
    if (I < Text.size()) std::memcpy(&Last, Text.data() + I, Text.size() - I);
    auto Fold = [&](uint64_t H) {
        for (int J = 0; J < 4; ++J) H = (H ^ Round(0, L[J])) * P1 + P4;
        H ^= Round(0, Last) ^ Size;
        H = (H ^ (H >> 33)) * P2;
        H = (H ^ (H >> 29)) * P3;
        return H ^ (H >> 32);
    };
    return CContent{Fold(P4), Fold(P3 ^ Rotl(Size, 17))};
}

} // namespace klumet
