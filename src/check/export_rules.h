// A timer rule as another engine's schedule, exactly or not at all: systemd
// calendar events (OnCalendar=) or a five-field cron schedule (a Kubernetes
// CronJob). Either the engine's own schedule gives the rule's starts, or the
// reason it cannot.
#pragma once

#include "host/separators.h"
#include "rules/rule.h"

#include <string>
#include <vector>

namespace klumet {

enum class EEngine : uint8_t { Systemd, Cron };

struct CSchedule {
    // systemd: one OnCalendar= expression each, whose moments together are
    // the starts; cron: the one schedule. Empty when refused.
    std::vector<std::string> Expressions;
    std::string Refused; // why, when it is
};

// The rule's starts from Now on, in local time, as Engine writes them; the
// times in a reason are written with Sep.
CSchedule ScheduleOf(const CRule& Rule, EEngine Engine, EpochSeconds Now, CSeparators Sep = {});

} // namespace klumet
