// Zones for the tests: one jump of the local clock at a chosen moment, TZ
// for the length of a test, and the three zones the engine checks run in.
#pragma once

#include "host/zone.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <string>

namespace klumet {

// One jump of the local clock: offset Before until the real moment Jump,
// After from then on.
class COneJump : public CZone {
  public:
    COneJump(int64_t At, int64_t From, int64_t To) : Jump(At), Before(From), After(To) {}
    int64_t LocalAt(int64_t Utc) const override { return Utc + (Utc < Jump ? Before : After); }
    int64_t NextJump(int64_t Utc, int64_t Limit) const override {
        return Utc < Jump && Jump <= Limit ? Jump : INT64_MAX;
    }

  private:
    int64_t Jump, Before, After;
};

// UTC: a clock that never jumps.
class CSteadyUtc : public CZone {
  public:
    int64_t LocalAt(int64_t Utc) const override { return Utc; }
    int64_t NextJump(int64_t, int64_t) const override { return INT64_MAX; }
};

// The zone for the length of a test: TZ set, and put back.
class CZoneScope {
  public:
    explicit CZoneScope(const char* Zone)
        : Old(std::getenv("TZ") ? std::getenv("TZ") : ""), Had(std::getenv("TZ")) {
        setenv("TZ", Zone, 1);
        tzset();
    }
    ~CZoneScope() {
        if (Had)
            setenv("TZ", Old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    CZoneScope(const CZoneScope&) = delete;
    CZoneScope& operator=(const CZoneScope&) = delete;

  private:
    std::string Old;
    bool Had;
};

struct CZoneCase {
    const char* Tz;   // as klumet runs under it
    const char* Name; // its IANA name, as the engines take it
};

// UTC, Europe/Berlin and America/New_York, each named for its test.
inline auto ThreeZones() {
    return ::testing::Values(CZoneCase{"UTC0", "Etc/UTC"},
                             CZoneCase{"Europe/Berlin", "Europe/Berlin"},
                             CZoneCase{"America/New_York", "America/New_York"});
}
inline std::string ZoneTestName(const ::testing::TestParamInfo<CZoneCase>& Info) {
    std::string N = Info.param.Name;
    std::erase_if(N, [](char C) { return !std::isalnum(static_cast<unsigned char>(C)); });
    return N;
}

// A command's standard output.
inline std::string OutputOf(const std::string& Command) {
    std::string Out;
    FILE* P = popen(Command.c_str(), "r");
    if (P == nullptr) return Out;
    char Buffer[65536];
    for (size_t N; (N = fread(Buffer, 1, sizeof Buffer, P)) > 0;) Out.append(Buffer, N);
    pclose(P);
    return Out;
}

} // namespace klumet
