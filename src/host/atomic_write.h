// Replacing a file so that a crash, a kill or a power cut at any moment leaves
// either the old content or the new one, never a part of it, and so that an
// edit by another hand that lands meanwhile is never overwritten.
#pragma once

#include "host/files.h"

#include <functional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

namespace klumet {

// The system calls the replacement makes, relative to the target's folder.
// Each defaults to the real call; a test overrides one to make it fail.
class CSysCalls {
  public:
    virtual ~CSysCalls() = default;
    // Creates a fresh file Name (a mkstemp template) in the folder; fd or -1.
    // Naming, when given, is told each name before it is tried.
    virtual int MakeTemp(int DirFd, std::string& Name,
                         const std::function<void(const std::string&)>& Naming);
    virtual ssize_t Write(int Fd, const void* Buf, size_t Count);
    virtual int Chmod(int Fd, mode_t Mode);
    virtual int Chown(int Fd, uid_t Owner, gid_t Group);
    virtual int Sync(int Fd); // durable where fsync alone is not (macOS)
    virtual int Close(int Fd);
    // Exchange swaps the two names (both stay); otherwise From replaces To.
    virtual int Rename(int DirFd, const char* From, const char* To, bool Exchange);
    virtual int Unlink(int DirFd, const char* Name);

    static CSysCalls& Real();
};

// What a replacement writes down on its way (beside the file, in the lock
// file), so that a kill at any moment can be undone at the next start.
class CReplaceJournal {
  public:
    virtual ~CReplaceJournal() = default;
    // Temp is about to be made, to take the place of the file Old whose text
    // has the digest Content (null: not known); Probe: only to try the swap.
    // Written down before the file is made, so that no kill leaves a file of
    // klumet's that the journal does not name.
    virtual void Naming(const std::string& Temp, const struct stat& Old, const CContent* Content,
                        bool Probe) = 0;
    // Temp is made, as the file of inode NewIno.
    virtual void Made(uint64_t NewIno) = 0;
    // The replacement is over, however it ended.
    virtual void End() = 0;
};

// The whole content of an open file, from its start (pread: the offset stays).
// Err, when given, gets the error of a read that failed part way (0: none).
std::string ReadAllFrom(int Fd, int* Err = nullptr);
// Writes all of Text to an open file, at its offset; the error of a write
// that failed, or 0.
int WriteAllTo(int Fd, std::string_view Text);

// The folder part of a path ("." for a bare name), and the name part.
std::string DirName(const std::string& Path);
std::string BaseName(const std::string& Path);

// Follows symbolic links from Path to the file that really holds the text, so
// that a replacement keeps the link. Returns Path itself when it is no link.
std::string ResolveLinks(const std::string& Path);

// The stamp of a file from its status.
CStamp StampOf(const struct stat& St);

// A hidden file beside Path's target, named after it: ".klumet.cfg" + Suffix.
std::string BesideTarget(const std::string& Path, const char* Suffix);

// Writes Text to a fresh temporary file beside the target (named after it),
// gives it the target's permission bits and, where allowed, its owner, syncs
// it and puts it in place of the target, then syncs the folder; only while
// the target is still the file whose stamp is Expected. On failure the
// temporary file is removed and the target untouched.
// With Journal, the replacement of an existing file is written down. With
// KeepOld, a successful replacement leaves there a descriptor of the file it
// replaced (else -1), so that a write into it after the swap can be seen;
// with KeepName too, a file an exchange displaced stays under the path put
// there (and in the journal) until the caller removes it and ends the journal.
CReplaceResult ReplaceFileAtomically(const std::string& Path, std::string_view Text,
                                     const CStamp& Expected, CSysCalls& Sys = CSysCalls::Real(),
                                     const CContent* Content = nullptr,
                                     CReplaceJournal* Journal = nullptr, int* KeepOld = nullptr,
                                     std::string* KeepName = nullptr);

// Empty when a file can be created (and removed again) beside Path's target.
// With Journal, the probe is written down as a replacement is.
std::string CheckFolderWritable(const std::string& Path, CSysCalls& Sys = CSysCalls::Real(),
                                CReplaceJournal* Journal = nullptr);

} // namespace klumet
