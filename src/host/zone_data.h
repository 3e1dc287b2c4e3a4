// The zone data of the system's files (TZif, as /usr/share/zoneinfo holds
// them) read into a zone's changes, without touching a file.
#pragma once

#include "host/zone.h"

#include <string>
#include <string_view>

namespace klumet {

// False, with the reason in Why, when Bytes are no TZif data.
bool ParseTzif(std::string_view Bytes, CZoneData& Data, std::string& Why);

} // namespace klumet
