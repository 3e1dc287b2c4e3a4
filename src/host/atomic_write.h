// Replacing a file so that a crash, a kill or a power cut at any moment leaves
// either the old content or the new one, never a part of it.
#pragma once

#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

namespace klumet {

// The system calls the replacement makes, so that tests can fail each step.
struct CFileSysCalls {
    int (*MakeTemp)(char* Template); // create exclusively, return fd
    ssize_t (*Write)(int Fd, const void* Buf, size_t Count);
    int (*Chmod)(int Fd, mode_t Mode);
    int (*Sync)(int Fd);
    int (*Close)(int Fd);
    int (*Rename)(const char* From, const char* To);
    int (*Unlink)(const char* Path);

    static const CFileSysCalls& Real();
};

// Follows symbolic links from Path to the file that really holds the text, so
// that a replacement keeps the link. Returns Path itself when it is no link.
std::string ResolveLinks(const std::string& Path);

// Writes Text to a fresh temporary file beside the target, syncs it, gives it
// the target's permission bits and renames it over the target, then syncs the
// folder. On failure the temporary file is removed and the target untouched.
bool ReplaceFileAtomically(const std::string& Path, std::string_view Text,
                           const CFileSysCalls& Sys = CFileSysCalls::Real());

} // namespace klumet
