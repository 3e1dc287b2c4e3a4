// The fields a crontab line or a calendar event chose, as text for the
// tests' tables: "5, 4, 1,2, ..." (minutes, hours, days, months, weekdays).
#pragma once

#include "check/cron_entry.h"

#include <string>

namespace klumet {

inline std::string FieldsOf(const CCronEntry& E) {
    std::string Out;
    const auto Add = [&](const auto& B, size_t From) {
        for (size_t I = From; I < B.size(); ++I)
            if (B[I]) Out += std::to_string(I) + ",";
        Out += " ";
    };
    Add(E.Minutes, 0), Add(E.Hours, 0), Add(E.Days, 1), Add(E.Months, 1), Add(E.Weekdays, 0);
    return Out;
}

} // namespace klumet
