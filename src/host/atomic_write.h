// Replacing a file so that a crash, a kill or a power cut at any moment leaves
// either the old content or the new one, never a part of it.
#pragma once

#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

namespace klumet {

// The system calls the replacement makes. Each defaults to the real call; a
// test overrides one to make that step fail.
class CSysCalls {
  public:
    virtual ~CSysCalls() = default;
    // Creates a fresh file from a mkstemp template, close-on-exec; returns fd.
    virtual int MakeTemp(char* Template);
    virtual ssize_t Write(int Fd, const void* Buf, size_t Count);
    virtual int Chmod(int Fd, mode_t Mode);
    virtual int Sync(int Fd); // durable where fsync alone is not (macOS)
    virtual int Close(int Fd);
    virtual int Rename(const char* From, const char* To);
    virtual int Unlink(const char* Path);

    static CSysCalls& Real();
};

// Follows symbolic links from Path to the file that really holds the text, so
// that a replacement keeps the link. Returns Path itself when it is no link.
std::string ResolveLinks(const std::string& Path);

// Writes Text to a fresh temporary file beside the target (named after it),
// gives it the target's permission bits, syncs it and renames it over the
// target, then syncs the folder. On failure the temporary file is removed and
// the target untouched. Empty on success, else the system's reason.
std::string ReplaceFileAtomically(const std::string& Path, std::string_view Text,
                                  CSysCalls& Sys = CSysCalls::Real());

} // namespace klumet
