// A named zone's rules, counted from its data: the system's TZif files read
// by the zones role agree with the C library at every moment tried, and so
// does a zone of a TZ rule alone; a name that could leave the zone folder is
// refused before any file is opened.
#include "host/posix_clock.h"
#include "host/posix_zones.h"
#include "host/zone_data.h"
#include "rules/zone_rules.h"
#include "test_zones.h"

#include <gtest/gtest.h>
#include <random>

namespace klumet {
namespace {

std::unique_ptr<CZone> SystemZone(const char* Name) {
    CZoneData Data;
    std::string Why;
    if (!CPosixZones().Read(Name, Data, Why)) return nullptr;
    return MakeZone(std::move(Data), Why);
}

// Every jump from 1970 to 2038, each second beside it, and moments drawn
// at random: the zone's reading and its next jump are the C library's.
void ExpectSameAsLibrary(const CZone& Zone, const char* Tz) {
    const CZoneScope Scope(Tz);
    const CPosixZone Library;
    std::vector<int64_t> Moments;
    for (int64_t J = Library.NextJump(0, INT32_MAX); J != INT64_MAX;
         J = Library.NextJump(J, INT32_MAX))
        for (int64_t D : {-3601, -1, 0, 1, 3599}) Moments.push_back(J + D);
    std::mt19937 Random(42);
    std::uniform_int_distribution<int64_t> Any(0, INT32_MAX - 400 * 86400);
    for (int I = 0; I < 3000; ++I) Moments.push_back(Any(Random));
    for (const int64_t T : Moments) {
        ASSERT_EQ(Zone.LocalAt(T), Library.LocalAt(T)) << Tz << " at " << T;
        const int64_t Limit = T + 400 * 86400;
        ASSERT_EQ(Zone.NextJump(T, Limit), Library.NextJump(T, Limit)) << Tz << " at " << T;
    }
}

TEST(ZoneRules, TheSystemsZoneFilesReadAsTheCLibraryReadsThem) {
    for (const char* Name : {"Europe/Berlin", "America/New_York", "Australia/Sydney",
                             "Asia/Kolkata", "America/Sao_Paulo", "Etc/UTC", "Pacific/Chatham"}) {
        SCOPED_TRACE(Name);
        const auto Zone = SystemZone(Name);
        if (!Zone) GTEST_SKIP() << "no zone data for " << Name << " (apt-get install tzdata)";
        ExpectSameAsLibrary(*Zone, Name);
    }
}

TEST(ZoneRules, ARuleAloneCountsAsTheCLibraryCountsIt) {
    // Each of the rule's forms: a weekday of a month, a day of the year,
    // a time of change other than 02:00, and south of the equator.
    for (const char* Rule :
         {"CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT,M3.2.0,M11.1.0", "AEST-10AEDT,M10.1.0,M4.1.0/3",
          "<+0330>-3:30<+0430>,J79/24,J263/24", "XXX3YYY,80,265/1:30", "JST-9", "UTC0"}) {
        SCOPED_TRACE(Rule);
        std::string Why;
        const auto Zone = ZoneOfRule(Rule, Why);
        ASSERT_NE(Zone, nullptr) << Why;
        ExpectSameAsLibrary(*Zone, Rule);
    }
}

TEST(ZoneRules, ARuleThatCannotBeReadIsRefusedWithItsReason) {
    for (const char* Rule : {"", "C", "CET-1CEST,M13.5.0,M10.5.0", "CET-1CEST,M3.5.0", "CET-x"}) {
        std::string Why;
        EXPECT_EQ(ZoneOfRule(Rule, Why), nullptr) << Rule;
        EXPECT_NE(Why.find("cannot be read"), std::string::npos) << Rule << ": " << Why;
    }
}

TEST(ZoneRules, ANameOutsideTheZoneFolderIsRefusedBeforeAnyFileIsOpened) {
    struct CCase {
        std::string Name;
        bool Ok;
    };
    const CCase Cases[] = {
        {"Europe/Berlin", true},
        {"America/Argentina/Buenos_Aires", true},
        {"Etc/GMT+5", true},
        {"EST5EDT", true},
        {"", false},
        {"/etc/passwd", false},
        {"../../etc/passwd", false},
        {"Europe/../../etc/passwd", false},
        {"Europe/./Berlin", false},
        {"Europe//Berlin", false},
        {"Europe/Berlin/", false},
        {"Europe/Ber lin", false},
        {"Europe\\Berlin", false},
        {"-Europe", false},
        {"Europe/Berlin\n", false},
        {std::string(300, 'A'), false},
    };
    for (const CCase& C : Cases) {
        const std::string Why = ZoneNameProblem(C.Name);
        EXPECT_EQ(Why.empty(), C.Ok) << C.Name << ": " << Why;
        if (!C.Ok) {
            CZoneData Data;
            std::string Read;
            EXPECT_FALSE(CPosixZones().Read(C.Name, Data, Read)) << C.Name;
            EXPECT_EQ(Read, Why);
        }
    }
}

TEST(ZoneRules, AZoneThatIsMissingOrNoZoneDataSaysSo) {
    CZoneData Data;
    std::string Why;
    EXPECT_FALSE(CPosixZones().Read("Mars/Olympus_Mons", Data, Why));
    EXPECT_NE(Why.find("no such zone"), std::string::npos) << Why;
    for (const std::string& Bytes :
         {std::string(), std::string("TZif2"),
          std::string("not a zone file at all, not even close.......")}) {
        EXPECT_FALSE(ParseTzif(Bytes, Data, Why));
        EXPECT_NE(Why.find("no zone data"), std::string::npos);
    }
}

} // namespace
} // namespace klumet
