// Files on POSIX: stat for the stamp, read(2) for the text, the atomic
// replacement, and a lock that the kernel drops when its holder ends.
#pragma once

#include "host/atomic_write.h"
#include "host/files.h"
#include "host/interrupts.h"

namespace klumet {

class CPosixFiles : public CFiles, private CReplaceJournal {
  public:
    // A read stops early when Interrupts (if given) has an interrupt pending.
    explicit CPosixFiles(CSysCalls& Calls = CSysCalls::Real(), CInterrupts* Stop = nullptr)
        : Sys(Calls), Interrupts(Stop) {}
    ~CPosixFiles() override;
    CPosixFiles(const CPosixFiles&) = delete;
    CPosixFiles& operator=(const CPosixFiles&) = delete;

    CStamp Stamp(const std::string& Path) override;
    // The lock file, open while held (else -1): a held job reads its note.
    int NoteDescriptor() const { return LockFd; }
    CReadResult Read(const std::string& Path) override;
    std::string WriteWhole(const std::string& Path, std::string_view Text) override;
    CReplaceResult Replace(const std::string& Path, std::string_view Text, const CStamp& Expected,
                           const CContent* Content = nullptr) override;
    std::string CheckWritable(const std::string& Path) override;
    CLockResult Lock(const std::string& Path) override;
    // Who holds the lock of the file at Path, and its note, without taking
    // it or making the lock file: Holder 0 when nobody does.
    static CLockResult LookAtLock(const std::string& Path);
    CTrust Trust(const std::string& Path) override;
    std::string FullPath(const std::string& Path, std::string& Why) override;
    std::string LinkTarget(const std::string& Path) override;
    void SetNote(const std::string& Note) override;
    std::string TakeDisplacedEdit() override;
    CBeside LookBeside(const std::string& Path, const std::string& Name, bool WithText) override;
    std::vector<std::string> NamesBeside(const std::string& Path,
                                         const std::string& Prefix) override;
    std::string RemoveBeside(const std::string& Path, const std::string& Name) override;
    std::string PutBack(const std::string& Path, const std::string& Name) override;
    std::string KeepAs(const std::string& Path, const std::string& Name, const std::string& To,
                       std::string_view Text = {}) override;

  private:
    void Naming(const std::string& Temp, const struct stat& Old, const CContent* Content,
                bool Probe) override;
    void Made(uint64_t NewIno) override;
    void End() override;
    void WriteLockFile();
    void LetDisplacedGo(); // removes the displaced file and ends its journal

    CSysCalls& Sys;
    CInterrupts* Interrupts;
    // The file a root klumet's check found; its first read must be of it.
    struct CChecked {
        bool Pending = false;
        uint64_t Device = 0, Inode = 0;
        bool Is(const struct stat& St) const;
    } Checked;
    int LockFd = -1;           // kept open: closing any descriptor of it drops the lock
    std::string Note;          // the caller's part of the lock file
    CRewriteFacts Journal;     // the rewrite under way, when its Temp is named
    std::string Written;       // what the lock file holds now
    int DisplacedFd = -1;      // the file the last replacement displaced
    std::string DisplacedPath; // and its temporary name, after an exchange
    CContent DisplacedContent;
};

} // namespace klumet
