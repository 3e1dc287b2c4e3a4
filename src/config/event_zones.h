// The zones of the events: each event's own tz= (empty: klumet's), else
// the file's, opened
// from the zones role once for each name.
#pragma once

#include "config/config.h"
#include "host/zone.h"

#include <string>
#include <vector>

namespace klumet {

struct CZoneProblem {
    std::string Event, Zone, Why;
};

// Opens the zone of every event that has one into Config.Zones and points
// the event at it; an event whose zone cannot be opened keeps its
// ZoneProblem and never runs. The problems, in file order.
std::vector<CZoneProblem> OpenZones(CConfig& Config, const CZones& Zones);

} // namespace klumet
