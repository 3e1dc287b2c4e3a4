// The local zone's rules: how the local wall clock reads at a real moment,
// and when it jumps (a change of daylight saving). The clock role reads
// the time now; this tells the future, for the checker's listing.
#pragma once

#include <cstdint>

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

} // namespace klumet
