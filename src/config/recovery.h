// What a start does about what a killed klumet left: the rewrite its journal
// names is undone or finished, the runs its note lists are recorded, and
// nothing the journal does not name is touched. The host only looks, removes
// and renames, as told.
#pragma once

#include "config/config.h"
#include "config/lock_note.h"
#include "host/files.h"

#include <string>
#include <vector>

namespace klumet {

// What to do with the file at the journal's temporary name.
enum class ELeftover : uint8_t {
    Nothing, // it is not there
    Remove,  // klumet's own text, or the file it replaced, unchanged
    PutBack, // the file the swap displaced, back over klumet's own text
    Keep,    // an edit the swap displaced, where it cannot go back: kept in sight
    NotOurs, // not a file the journal tells of: left alone
};
ELeftover DecideLeftover(const CRewriteFacts& Journal, const CBeside& Temp, const CBeside& Name);

// The names that look like a rewrite's temporary file beside the file whose
// name (in its folder) is Base: "." Base "." and six letters or digits.
bool LooksLikeTemp(const std::string& Name, const std::string& Base);

struct CRecovery {
    bool Restored = false;            // an edit the rewrite had displaced is back at the name
    std::string KeptAs;               // an edit that could not go back, kept under this name
    int Removed = 0;                  // files of klumet's own, removed
    std::vector<std::string> NotOurs; // look like klumet's, but no journal names them
    size_t RunsRecorded = 0;          // runs the earlier klumet had not recorded, counted
    std::string Unreadable;           // why the lock file's text cannot be read
    std::string SetAsideAs;           // where that text is kept (empty: it could not be)
    CLockNote Note;                   // what the earlier klumet noted
};

// With the lock held and before the file is read: undoes what Lock's journal
// tells of, and notes the earlier klumet's jobs and runs again.
CRecovery RecoverAfterKill(CFiles& Files, const std::string& Path, const CLockResult& Lock);

// The noted runs, into the file as loaded (to be recorded by the next
// rewrite): only where it still holds the value each run replaced. How many.
size_t ApplyNotedRuns(CConfig& Config, const std::vector<CRunRecord>& Runs);

} // namespace klumet
