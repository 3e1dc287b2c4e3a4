// Files on POSIX: stat for the stamp, read(2) for the text, and the atomic
// replacement.
#pragma once

#include "host/atomic_write.h"
#include "host/files.h"

namespace klumet {

class CPosixFiles : public CFiles {
  public:
    explicit CPosixFiles(CSysCalls& Calls = CSysCalls::Real()) : Sys(Calls) {}
    CStamp Stamp(const std::string& Path) override;
    CReadResult Read(const std::string& Path) override;
    std::string Replace(const std::string& Path, std::string_view Text) override;

  private:
    CSysCalls& Sys;
};

} // namespace klumet
