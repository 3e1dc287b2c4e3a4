// The local zone's rules: how the local wall clock reads at a real moment,
// and when it jumps (a change of daylight saving). The clock role reads
// the time now; this tells the future, for the checker's listing.
// A zone other than klumet's own is read by name from the system's zone
// data (the zones role), and its rules are counted in the rules layer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace klumet {

class CZone {
  public:
    virtual ~CZone() = default;
    // The local clock's reading, in local seconds since 1970 as klumet
    // counts them, at the real moment Utc (seconds since the epoch).
    virtual int64_t LocalAt(int64_t Utc) const = 0;
    // The first real moment after Utc and not after Limit at which the local
    // clock jumps; INT64_MAX when it does not.
    virtual int64_t NextJump(int64_t Utc, int64_t Limit) const = 0;
};

// A named zone as its data says: the offset from UTC in force from each
// change on (Times ascending, Offsets of the same length, Before before the
// first), and the rule for the moments after the last change in the form
// of TZ ("CET-1CEST,M3.5.0,M10.5.0/3"; empty: the last offset stays).
struct CZoneData {
    std::vector<int64_t> Times;
    std::vector<int32_t> Offsets;
    int32_t Before = 0;
    std::string Rule;
};

// Why Name cannot be a zone's name, or empty when it can: a name of the
// zone data's folder, without "..", a leading "/" or any character that
// zone names do not use; it is never a way out of that folder.
std::string ZoneNameProblem(std::string_view Name);

// The zones role: the data of a zone by its name ("Europe/Berlin").
class CZones {
  public:
    virtual ~CZones() = default;
    // False, with the reason in Why, when there is no such zone.
    virtual bool Read(std::string_view Name, CZoneData& Data, std::string& Why) const = 0;
};

} // namespace klumet
