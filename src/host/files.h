// The files role: a file's stamp, its whole text, and its replacement in one
// step. Every failure carries the system's reason as text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace klumet {

// Identity of a file's current content as far as we can tell from outside:
// compared for equality only. Valid is false when the file could not be
// examined.
struct CStamp {
    bool Valid = false;
    uint64_t Device = 0, Inode = 0, Size = 0;
    uint32_t Mode = 0;
    int64_t MtimeSec = 0, MtimeNsec = 0;
    bool Folder = false; // the name is a folder's, not a file's
    bool operator==(const CStamp&) const = default;
};

// A 128-bit digest of a text, to tell an edit that the stamp cannot see (a
// restored mtime, a file system with coarse times).
struct CContent {
    uint64_t A = 0, B = 0;
    bool operator==(const CContent&) const = default;
};
CContent HashText(std::string_view Text);

// The same digest, of a text given piece by piece: a file is hashed as it is
// read, without holding it whole.
class CContentHash {
  public:
    CContentHash();
    void Add(std::string_view Piece);
    CContent Done() const;

  private:
    void Block(const char* At);
    uint64_t Lanes[4];
    char Pending[32] = {};
    size_t Held = 0;
    uint64_t Size = 0;
};

// Larger files are not read: ten times the largest file klumet can use.
constexpr uint64_t MaxConfigBytes = 256u << 20;

struct CReadResult {
    // ReadFailed: an error part way; what was read before it is not kept,
    // since a rewrite of part of a file would lose the rest.
    enum EStatus : uint8_t {
        Read,
        Missing,
        Unreadable,
        NotAFile,
        TooLarge,
        Interrupted,
        ReadFailed
    };
    EStatus Status = Unreadable;
    std::string Text;
    std::string Error;  // why the file could not be read
    uint64_t Links = 1; // the names the file has (hard links), when read
    bool Ok() const { return Status == Read; }
};

struct CReplaceResult {
    std::string Error;    // why the attempt failed; empty on success
    bool Altered = false; // the file was not the one Expected: it was left alone
    CStamp Stamp;         // of the file written, on success
    bool Ok() const { return Error.empty() && !Altered; }
};

// What a replacement wrote down in the lock file before it began (its
// journal), as the next holder finds it: the exact name of the temporary
// file, and which file held what.
struct CRewriteFacts {
    std::string Temp;      // the temporary file's name, in the target's folder
    uint64_t Device = 0;   // of the folder's files
    uint64_t OldInode = 0; // the file being replaced
    uint64_t NewInode = 0; // the temporary file made; 0 until it is made
    bool OldKnown = false; // Old is the digest of the replaced file's text
    CContent Old;
    bool Probe = false; // the start's try of the swap, with a copy of the file
};

struct CLockResult {
    bool Ok = false;
    long Holder = 0;   // the process that holds it, when known; -1: held, by whom not known
    std::string Error; // why it could not be taken, when nobody holds it
    std::string Note;  // what the last holder left noted (see CFiles::SetNote)
    // The replacement the last holder's journal tells of (Journaled), or why
    // its journal cannot be read; Text is the lock file's whole text then.
    bool Journaled = false;
    CRewriteFacts Rewrite;
    std::string JournalError;
    std::string Text;
    // The lock file is not one klumet made: a link, or not a regular file of
    // the user klumet runs as. Error says which.
    bool Planted = false;
    std::string LockPath;
};

// Whether a root klumet may run a file's commands, and as whom.
struct CTrust {
    std::string Refused; // who else can change what runs, when anybody can
    long Owner = -1;     // the file's owner, whose rights its jobs get
    // The file that was checked (Inode 0: none was there); the first read
    // after the check must find the same one.
    bool Checked = false;
    uint64_t Device = 0, Inode = 0;
};

// A file in the target's folder as it is now, never through a link.
struct CBeside {
    bool There = false;
    bool Regular = false;
    uint64_t Device = 0, Inode = 0;
    std::string Text;   // a regular file's text, when asked for
    std::string LinkTo; // a symbolic link's target
};

class CFiles {
  public:
    virtual ~CFiles() = default;
    virtual CStamp Stamp(const std::string& Path) = 0;
    // Reads a regular file of at most MaxConfigBytes.
    virtual CReadResult Read(const std::string& Path) = 0;
    // Afterwards the file holds either all of its old text or all of Text.
    // The file is replaced only while it is still the one whose stamp is
    // Expected and, when Content is given, whose text has that digest;
    // otherwise it is left as it is and the result says Altered.
    virtual CReplaceResult Replace(const std::string& Path, std::string_view Text,
                                   const CStamp& Expected, const CContent* Content = nullptr) = 0;
    // Path from the root with no link on the way; empty, and Why, when it
    // cannot be told.
    virtual std::string FullPath(const std::string& Path, std::string& Why) {
        return Why = {}, Path;
    }
    // What the symbolic link at Path points to; empty when it is no link.
    virtual std::string LinkTarget(const std::string&) { return {}; }
    // Empty when a new file can be made where Path's text lives, else why not.
    virtual std::string CheckWritable(const std::string& Path) = 0;
    // One holder at a time for Path's file, until the holder ends.
    virtual CLockResult Lock(const std::string& Path) = 0;
    // Who can write Path (each link on the way, the file, their folders).
    virtual CTrust Trust(const std::string&) { return {}; }
    // Kept with the lock for the next holder to find (one line or more).
    virtual void SetNote(const std::string&) {}
    // The steps of a recovery, with the lock held, on names in the folder
    // that holds Path's text: each gives why it failed, or empty. Files that
    // keep no journal see nothing there.
    virtual CBeside LookBeside(const std::string&, const std::string&, bool) { return {}; }
    // The names in that folder that begin with Prefix.
    virtual std::vector<std::string> NamesBeside(const std::string&, const std::string&) {
        return {};
    }
    virtual std::string RemoveBeside(const std::string&, const std::string&) { return Unable; }
    // Name takes the place of Path's file.
    virtual std::string PutBack(const std::string&, const std::string&) { return Unable; }
    // Name is renamed To, or a new file To is made with Text (Name empty);
    // never over a file that is there.
    virtual std::string KeepAs(const std::string&, const std::string&, const std::string&,
                               std::string_view = {}) {
        return Unable;
    }
    static constexpr const char* Unable = "these files keep nothing beside them";
    // The file the last replacement displaced, when it was written after it
    // was displaced (a writer that had it open): that text. Empty when it was
    // not; the file is let go either way.
    virtual std::string TakeDisplacedEdit() { return {}; }
    // Replaces a file of klumet's own (not klumet.cfg: no lock, no journal)
    // whole, by a new file renamed over it, so that a reader sees all of the
    // old text or all of Text. Empty when it worked, else why not.
    virtual std::string WriteWhole(const std::string& Path, std::string_view Text) = 0;
};

} // namespace klumet
