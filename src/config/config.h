// What klumet.cfg says: the settings and the events, as a plain value that
// the loader builds from text and the writer turns back into text.
#pragma once

#include "config/layout.h"
#include "events/event.h"

#include <memory>
#include <string>
#include <vector>

namespace klumet {

class CConfig {
  public:
    static constexpr size_t MaxEvents = 100;
    // Every sleep is at most this long; below 1 counts as 1.
    static constexpr int32_t MinCheckInterval = 1;

    CConfig() = default;
    CConfig(CConfig&&) = default;
    CConfig& operator=(CConfig&&) = default;

    std::vector<std::unique_ptr<CEvent>> Events; // in file order, at most MaxEvents
    std::string CmdParams;
    int32_t CheckInterval = MinCheckInterval;
    // The time limit of every job whose section names none; 0: no limit.
    int32_t Timeout = 0;
    bool TimeoutGiven = false; // the file has the key
    // Variables every job gets ("NAME=value"), as read from the text beside.
    std::vector<std::string> Environment;
    std::string EnvironmentText;
    // The hooks of every event that names none of its own.
    std::string OnFailure, OnSuccess;
    // How many jobs may run at once; 1 (or less): one after the other.
    int32_t Jobs = 1;
    bool JobsGiven = false; // the file has the key
    // tz=: the zone of every event that names none of its own (empty: klumet's).
    std::string Zone;
    // The zones the events count in, once opened (config/event_zones.h).
    std::vector<std::unique_ptr<CZone>> Zones;
    EpochSeconds LastWrite = 0; // when the file was last rewritten, as it says
    CLayout Layout;             // the file's lines, when it was read from one

    size_t EventCount() const { return Events.size(); }
    bool Full() const { return Events.size() >= MaxEvents; }
    // Takes the event into the table, or destroys it when the table is full.
    void AddEvent(std::unique_ptr<CEvent> Event) {
        if (!Full()) Events.push_back(std::move(Event));
    }
};

} // namespace klumet
