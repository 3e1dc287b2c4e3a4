// A timer rule as another engine's schedule, exactly or not at all: a
// systemd calendar event (OnCalendar=) or a five-field cron schedule (a
// Kubernetes CronJob). Either the engine's own schedule gives the rule's
// starts, or the reason it cannot.
#pragma once

#include "rules/rule.h"

#include <string>

namespace klumet {

enum class EEngine : uint8_t { Systemd, Cron };

struct CSchedule {
    std::string Expression; // empty when refused
    std::string Refused;    // why, when it is
};

// The rule's starts from Now on, in local time, as Engine writes them.
CSchedule ScheduleOf(const CRule& Rule, EEngine Engine, EpochSeconds Now);

} // namespace klumet
