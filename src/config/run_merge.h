// Runs recorded into a file that another hand edited while they ran: only
// the last-performed lines of the events that ran change, and only where the
// edit left them as klumet last wrote or read them; every other byte stays.
#pragma once

#include "host/separators.h"
#include "rules/time_base.h"

#include <string>
#include <string_view>
#include <vector>

namespace klumet {

struct CRunRecord {
    std::string Name;
    EpochSeconds Expected = 0; // the last run as the file held it before
    EpochSeconds Ran = 0;      // the run to record
    bool operator==(const CRunRecord&) const = default;
};

struct CRunMerge {
    enum EWhy : uint8_t { NoSection, SetByUser };
    struct CSkipped {
        std::string Name;
        EWhy Why;
    };
    std::string Text;
    size_t Recorded = 0;
    std::vector<CSkipped> Skipped; // runs the edit leaves unrecorded
};

CRunMerge RecordRuns(std::string_view Edited, const std::vector<CRunRecord>& Runs, CSeparators Sep);

} // namespace klumet
