#include "host/files.h"

#include <algorithm>
#include <cstring>

namespace klumet {

namespace {

// Four independent lanes of multiply-rotate rounds over 32-byte blocks (fast
// on megabytes: the file is hashed at every load and rewrite), then two
// 64-bit halves, each folded from all four lanes.
constexpr uint64_t P1 = 0x9E3779B185EBCA87ULL, P2 = 0xC2B2AE3D27D4EB4FULL,
                   P3 = 0x165667B19E3779F9ULL, P4 = 0x85EBCA77C2B2AE63ULL;

constexpr uint64_t Rotl(uint64_t X, int R) {
    return (X << R) | (X >> (64 - R));
}
constexpr uint64_t Round(uint64_t Acc, uint64_t W) {
    return Rotl(Acc + W * P2, 31) * P1;
}
uint64_t Word(const char* At) {
    uint64_t W;
    std::memcpy(&W, At, 8);
    return W;
}

} // namespace

CContentHash::CContentHash() : Lanes{P1 + P2, P2, 0, 0 - P1} {}

void CContentHash::Add(std::string_view Piece) {
    if (Piece.empty()) return; // an empty view may have no bytes behind it at all
    Size += Piece.size();
    if (Held > 0) {
        const size_t Take = std::min(Piece.size(), sizeof Pending - Held);
        std::memcpy(Pending + Held, Piece.data(), Take);
        Held += Take;
        Piece.remove_prefix(Take);
        if (Held < sizeof Pending) return;
        Block(Pending);
        Held = 0;
    }
    for (; Piece.size() >= 32; Piece.remove_prefix(32)) Block(Piece.data());
    if (!Piece.empty()) std::memcpy(Pending, Piece.data(), Piece.size());
    Held = Piece.size();
}

void CContentHash::Block(const char* At) {
    for (int J = 0; J < 4; ++J) Lanes[J] = Round(Lanes[J], Word(At + 8 * J));
}

CContent CContentHash::Done() const {
    uint64_t L[4] = {Lanes[0], Lanes[1], Lanes[2], Lanes[3]};
    size_t I = 0;
    for (int J = 0; I + 8 <= Held; I += 8, ++J) L[J & 3] = Round(L[J & 3], Word(Pending + I));
    uint64_t Last = 0;
    if (I < Held) std::memcpy(&Last, Pending + I, Held - I);
    auto Fold = [&](uint64_t H) {
        for (int J = 0; J < 4; ++J) H = (H ^ Round(0, L[J])) * P1 + P4;
        H ^= Round(0, Last) ^ Size;
        H = (H ^ (H >> 33)) * P2;
        H = (H ^ (H >> 29)) * P3;
        return H ^ (H >> 32);
    };
    return CContent{Fold(P4), Fold(P3 ^ Rotl(Size, 17))};
}

CContent HashText(std::string_view Text) {
    CContentHash H;
    H.Add(Text);
    return H.Done();
}

} // namespace klumet
