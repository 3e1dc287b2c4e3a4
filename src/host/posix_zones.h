// The zones role on POSIX: the TZif files of the zone data's folder (TZDIR,
// else /usr/share/zoneinfo).
#pragma once

#include "host/zone.h"

namespace klumet {

class CPosixZones : public CZones {
  public:
    bool Read(std::string_view Name, CZoneData& Data, std::string& Why) const override;
};

} // namespace klumet
