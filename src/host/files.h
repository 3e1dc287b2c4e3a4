// The files role: a file's stamp, its whole text, and its replacement in one
// step. Every failure carries the system's reason as text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace klumet {

// Identity of a file's current content as far as we can tell from outside:
// compared for equality only. Valid is false when the file could not be
// examined.
struct CStamp {
    bool Valid = false;
    uint64_t Device = 0, Inode = 0, Size = 0;
    uint32_t Mode = 0;
    int64_t MtimeSec = 0, MtimeNsec = 0;
    bool operator==(const CStamp&) const = default;
};

struct CReadResult {
    bool Ok = false;
    std::string Text;  // a read error part way leaves what was read before it
    std::string Error; // why the file could not be read, when !Ok
};

class CFiles {
  public:
    virtual ~CFiles() = default;
    virtual CStamp Stamp(const std::string& Path) = 0;
    virtual CReadResult Read(const std::string& Path) = 0;
    // Afterwards the file holds either all of its old text or all of Text.
    // Empty on success, else the reason the attempt failed.
    virtual std::string Replace(const std::string& Path, std::string_view Text) = 0;
};

} // namespace klumet
