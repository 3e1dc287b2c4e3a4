// The start on a file, before any pass: trust, lock, recovery, read and
// load, in that order, giving the opened file or a refusal with its reason.
#pragma once

#include "config/config.h"
#include "config/event_zones.h"
#include "config/recovery.h"
#include "host/host.h"
#include "reports/report.h"

#include <optional>
#include <string>

namespace klumet {

// As root, a file that others can change is refused, and a user's file runs
// with that user's rights (its jobs, its rewrites, its owner kept): why it is
// refused, or empty; AsUser is the user whose rights were taken.
std::string TakeOwnersRights(const CHost& Host, const std::string& File, std::string& AsUser);

struct COpenedFile {
    CConfig Config;   // empty when the file could not be read
    CStamp Stamp;     // as it was read
    CContent Content; // of the text read
    CReadResult::EStatus ReadStatus = CReadResult::Missing;
    std::string ReadError;
    CReport::CWhat ReadProblem; // CStarted when the file was not odd
    std::string AsUser;         // the owner whose rights a root klumet took
    bool Locked = false;        // this klumet holds the file's lock
    std::string LockPath;
    CRecovery Recovery;                     // what a kill left, and what was done about it
    std::vector<CZoneProblem> ZoneProblems; // events whose zone cannot be read
};

struct CStart {
    std::optional<CReport::CWhat> Refused; // no run could ever be recorded, and why
    COpenedFile File;
};

// Schedule: the lock is taken (another klumet's file is refused) and what a
// kill left is recovered; the noted runs count in the loaded events. Once:
// the file is only read, beside a klumet that may be running on it.
enum class EStartFor : uint8_t { Schedule, Once };
CStart StartOn(const CHost& Host, const std::string& File, EStartFor For);

// The file that klumet-check looks at for Path, which it only reads (never
// trusted, locked or recovered): a folder stands for the klumet.cfg that
// klumet would read there.
std::string LookedAtFile(CFiles& Files, const std::string& Path);

} // namespace klumet
