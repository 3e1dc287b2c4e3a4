// The random role: numbers for the rewrite's retry delay.
#pragma once

#include <cstdint>

namespace klumet {

class CRandom {
  public:
    virtual ~CRandom() = default;
    // 0 to N - 1, from a generator seeded once at start.
    virtual uint32_t Below(uint32_t N) = 0;
};

} // namespace klumet
