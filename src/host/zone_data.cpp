#include "host/zone_data.h"

#include <cstddef>

namespace klumet {

std::string ZoneNameProblem(std::string_view Name) {
    if (Name.empty()) return "the zone's name is empty";
    if (Name.size() > 255) return "the zone's name is longer than 255 characters";
    if (Name.front() == '/') return "a zone's name does not begin with \"/\"";
    if (Name.find("..") != std::string_view::npos) return "a zone's name holds no \"..\"";
    for (const char C : Name) {
        const bool Letter = (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z');
        const bool Digit = C >= '0' && C <= '9';
        if (!Letter && !Digit && C != '/' && C != '_' && C != '-' && C != '+')
            return "a zone's name holds only letters, digits and \"/_-+\"";
    }
    // Each part of the path: no empty part, none that is "." or "..", and
    // none that begins with "-" (read as an option by some tools).
    for (size_t Begin = 0; Begin <= Name.size();) {
        size_t End = Name.find('/', Begin);
        if (End == std::string_view::npos) End = Name.size();
        const std::string_view Part = Name.substr(Begin, End - Begin);
        if (Part.empty()) return "a zone's name has no empty part between two \"/\"";
        if (Part.front() == '-') return "no part of a zone's name begins with \"-\"";
        Begin = End + 1;
    }
    return {};
}

namespace {

// The big-endian numbers of the data, read from a cursor that stops at the
// end (Ok turns false).
struct CBytes {
    std::string_view Data;
    size_t At = 0;
    bool Ok = true;
    bool Has(size_t N) {
        if (Data.size() - At < N) Ok = false;
        return Ok;
    }
    int64_t Signed(size_t Width) {
        if (!Has(Width)) return 0;
        uint64_t V = 0;
        for (size_t I = 0; I < Width; ++I) V = V << 8 | static_cast<unsigned char>(Data[At + I]);
        At += Width;
        if (Width == 4) return static_cast<int32_t>(static_cast<uint32_t>(V));
        return static_cast<int64_t>(V);
    }
    void Skip(size_t N) {
        if (Has(N)) At += N;
    }
};

struct CCounts {
    size_t IsUt, IsStd, Leap, Time, Type, Chars;
};

bool Header(CBytes& B, char& Version, CCounts& N) {
    if (!B.Has(44) || B.Data.substr(B.At, 4) != "TZif") return false;
    Version = B.Data[B.At + 4];
    B.Skip(20);
    size_t* const Fields[] = {&N.IsUt, &N.IsStd, &N.Leap, &N.Time, &N.Type, &N.Chars};
    for (size_t* F : Fields) *F = static_cast<size_t>(static_cast<uint32_t>(B.Signed(4)));
    return B.Ok && N.Type > 0;
}

// One block of data, with times of Width bytes.
bool Block(CBytes& B, const CCounts& N, size_t Width, CZoneData& Data) {
    std::vector<int64_t> Times(N.Time);
    for (int64_t& T : Times) T = B.Signed(Width);
    std::vector<size_t> Index(N.Time);
    for (size_t& I : Index) I = static_cast<size_t>(B.Signed(1) & 0xFF);
    std::vector<int32_t> TypeOffsets(N.Type);
    std::vector<bool> Dst(N.Type);
    for (size_t T = 0; T < N.Type; ++T) {
        TypeOffsets[T] = static_cast<int32_t>(B.Signed(4));
        Dst[T] = B.Signed(1) != 0;
        B.Skip(1);
    }
    B.Skip(N.Chars + N.Leap * (Width + 4) + N.IsStd + N.IsUt);
    if (!B.Ok) return false;
    Data.Times.clear(), Data.Offsets.clear();
    for (size_t I = 0; I < N.Time; ++I) {
        if (Index[I] >= N.Type) return false;
        Data.Times.push_back(Times[I]);
        Data.Offsets.push_back(TypeOffsets[Index[I]]);
    }
    // Before the first change: the first type that is standard time, as the
    // C library takes it, else the first.
    Data.Before = TypeOffsets[0];
    for (size_t T = 0; T < N.Type; ++T)
        if (!Dst[T]) {
            Data.Before = TypeOffsets[T];
            break;
        }
    return true;
}

} // namespace

bool ParseTzif(std::string_view Bytes, CZoneData& Data, std::string& Why) {
    CBytes B{Bytes};
    char Version = 0;
    CCounts N{};
    Why = "it is no zone data (TZif)";
    if (!Header(B, Version, N) || !Block(B, N, 4, Data)) return false;
    if (Version == '\0') return Data.Rule.clear(), true;
    // Version 2 and later: the same again with 64-bit times, then the rule
    // for the moments after the last change between two line feeds.
    if (!Header(B, Version, N) || !Block(B, N, 8, Data)) return false;
    if (!B.Has(1) || B.Data[B.At] != '\n') return false;
    const size_t End = B.Data.find('\n', B.At + 1);
    if (End == std::string_view::npos) return false;
    Data.Rule = std::string(B.Data.substr(B.At + 1, End - B.At - 1));
    Why.clear();
    return true;
}

} // namespace klumet
