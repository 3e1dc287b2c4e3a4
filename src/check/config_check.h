// klumet-check: what a configuration file means, read with klumet's own
// loader, and when its commands would run.
#pragma once

#include "config/config.h"
#include "host/separators.h"
#include "host/zone.h"
#include "rules/time_base.h"

#include <string>
#include <vector>

namespace klumet {

struct CCheckSettings {
    EpochSeconds Now = 0;          // "if klumet were started now"
    CSeparators Sep;               // the locale's, for the timestamps
    int Runs = 5;                  // moments listed per event
    int32_t Horizon = 366 * 86400; // how far ahead to look
    std::string Comspec;           // the interpreter klumet would run here
    std::string NoInterpreter;     // why no job could start here; empty when one can
    // The local zone, with the real moment of Now: the listing follows its
    // jumps as klumet's passes do. None: the local clock never jumps.
    const CZone* Zone = nullptr;
    int64_t Utc = 0;
    // The zones that tz= names (null: no event has a zone of its own), and
    // the name of klumet's own zone (empty: unknown).
    const CZones* Zones = nullptr;
    std::string ZoneName;
};

// The settings for an event that may have a zone of its own (opened with
// OpenZones): its zone, and the local time of Settings' moment there.
CCheckSettings SettingsFor(const CEvent& E, const CCheckSettings& Settings);

// The next Settings.Runs moments at which each event would run, from
// Settings.Now, as klumet's passes run them; Config is left as it was.
// Marks, when given, gets a word for each run that the zone's jumps shape
// (empty for the others). An event of a zone of its own (opened with
// OpenZones) is listed in that zone's local time.
std::vector<std::vector<EpochSeconds>>
RunsOf(CConfig& Config, const CCheckSettings& Settings,
       std::vector<std::vector<std::string>>* Marks = nullptr);

// Reports, as "NAME:LINE: message" lines, where the loader's reading of Text
// may not be what its writer meant, then describes every event and its next
// runs. Returns 0 when nothing was reported, 1 otherwise.
int CheckConfig(const std::string& Name, const std::string& Text, const CCheckSettings& Settings,
                std::string& Out);

// The rule of one timer value ("start,window,kind[,rest]") as the listing
// shows it, with its next runs under the default pause and what may surprise
// in it. Returns 2 when the value gives no rule, 0 otherwise.
int CheckTimer(const std::string& Value, const CCheckSettings& Settings, std::string& Out);

} // namespace klumet
