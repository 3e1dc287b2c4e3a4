// The one fault-injection helper for the atomic replacement: the real system
// calls, with one chosen step failing with a chosen errno.
#pragma once

#include "host/atomic_write.h"

#include <cerrno>
#include <functional>
#include <unistd.h>

namespace klumet {

enum class EStep { Nothing, Create, Write, Chmod, Sync, Close, Rename };
inline const char* StepName(EStep S) {
    static const char* const Names[] = {"nothing", "create", "write", "chmod",
                                        "sync",    "close",  "rename"};
    return Names[static_cast<int>(S)];
}

class CFaultCalls : public CSysCalls {
  public:
    EStep Failing = EStep::Nothing;
    int Errno = EIO;
    bool Once = false;            // fail one time only, then succeed
    size_t WritePiece = 0;        // when set, writes are cut into such pieces
    int Attempts = 0;             // replacements begun (temporary files made)
    std::function<void()> Before; // runs before every step

    int MakeTemp(int DirFd, std::string& Name,
                 const std::function<void(const std::string&)>& Naming) override {
        ++Attempts;
        return Fails(EStep::Create) ? -1 : CSysCalls::MakeTemp(DirFd, Name, Naming);
    }
    ssize_t Write(int Fd, const void* Buf, size_t Count) override {
        if (Fails(EStep::Write)) return -1;
        return CSysCalls::Write(Fd, Buf, WritePiece && Count > WritePiece ? WritePiece : Count);
    }
    int Chmod(int Fd, mode_t Mode) override {
        return Fails(EStep::Chmod) ? -1 : CSysCalls::Chmod(Fd, Mode);
    }
    int Sync(int Fd) override { return Fails(EStep::Sync) ? -1 : CSysCalls::Sync(Fd); }
    int Close(int Fd) override {
        const bool Fail = Fails(EStep::Close);
        const int R = CSysCalls::Close(Fd); // the descriptor goes either way
        if (Fail) errno = Errno;
        return Fail ? -1 : R;
    }
    int Rename(int DirFd, const char* From, const char* To, bool Exchange) override {
        return Fails(EStep::Rename) ? -1 : CSysCalls::Rename(DirFd, From, To, Exchange);
    }

  private:
    bool Fails(EStep S) {
        if (Before) Before();
        if (Failing != S) return false;
        if (Once) Failing = EStep::Nothing;
        errno = Errno;
        return true;
    }
};

} // namespace klumet
