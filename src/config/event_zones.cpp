/*
 * Settles each event's zone name, opens that zone when the name first turns up, and gives every
 * event of that name the same rules or the same reason for failure.
 */
#include "config/event_zones.h"

#include "rules/zone_rules.h"

#include <map>

namespace klumet {

std::vector<CZoneProblem> OpenZones(CConfig& Config, const CZones& Zones) {
    std::vector<CZoneProblem> Problems;
    struct COpened {
        const CZone* Zone = nullptr;
        std::string Why;
    };
    // Failures stay here too, so a bad name is read once yet reported for each event that uses it.
    std::map<std::string, COpened, std::less<>> Opened;
    for (auto& E : Config.Events) {
        E->ZoneName = E->ZoneGiven ? E->Zone : Config.Zone;
        E->ZoneRules = nullptr;
        E->ZoneProblem.clear();
        if (E->ZoneName.empty()) continue;
        auto [It, New] = Opened.try_emplace(E->ZoneName);
        if (New) {
            CZoneData Data;
            if (Zones.Read(E->ZoneName, Data, It->second.Why)) {
                if (auto Zone = MakeZone(std::move(Data), It->second.Why)) {
                    It->second.Zone = Zone.get();
                    // Config.Zones takes over ownership, so the raw pointer noted just before
                    // stays good.
                    Config.Zones.push_back(std::move(Zone));
                }
            }
        }
        E->ZoneRules = It->second.Zone;
        if (It->second.Zone == nullptr) {
            E->ZoneProblem = It->second.Why;
            Problems.push_back({E->Name, E->ZoneName, It->second.Why});
        }
    }
    return Problems;
}

} // namespace klumet
