// A named zone's arithmetic from its data (host/zone.h): the offset at a
// real moment from its list of changes, and after the last of them from its
// rule in the form of TZ ("CET-1CEST,M3.5.0,M10.5.0/3").
#pragma once

#include "host/zone.h"

#include <memory>
#include <string>
#include <string_view>

namespace klumet {

// The zone of Data; null, with the reason in Why, when its rule cannot be
// read.
std::unique_ptr<CZone> MakeZone(CZoneData Data, std::string& Why);

// A zone of a rule alone, as TZ gives one (for the tests' zones, say).
std::unique_ptr<CZone> ZoneOfRule(std::string_view Rule, std::string& Why);

} // namespace klumet
