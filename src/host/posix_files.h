// Files on POSIX: stat for the stamp, read(2) for the text, the atomic
// replacement, and a lock that the kernel drops when its holder ends.
#pragma once

#include "host/atomic_write.h"
#include "host/files.h"
#include "host/interrupts.h"

namespace klumet {

class CPosixFiles : public CFiles {
  public:
    // A read stops early when Interrupts (if given) has an interrupt pending.
    explicit CPosixFiles(CSysCalls& Calls = CSysCalls::Real(), CInterrupts* Stop = nullptr)
        : Sys(Calls), Interrupts(Stop) {}
    ~CPosixFiles() override;
    CPosixFiles(const CPosixFiles&) = delete;
    CPosixFiles& operator=(const CPosixFiles&) = delete;

    CStamp Stamp(const std::string& Path) override;
    CReadResult Read(const std::string& Path) override;
    CReplaceResult Replace(const std::string& Path, std::string_view Text,
                           const CStamp& Expected, const CContent* Content = nullptr) override;
    std::string CheckWritable(const std::string& Path) override;
    CLockResult Lock(const std::string& Path) override;

  private:
    CSysCalls& Sys;
    CInterrupts* Interrupts;
    int LockFd = -1; // kept open: closing any descriptor of it drops the lock
};

} // namespace klumet
