// Report lines on the console: the timestamp, the marker, then the text.
#pragma once

#include "host/environment.h"
#include "rules/clock.h"

#include <string>
#include <string_view>

namespace klumet {

inline std::string ReportLine(CSeparators Sep, std::string_view Marker, EpochSeconds T,
                              std::string_view Text) {
    std::string Line = Timestamp(Sep, T);
    Line += ' ';
    Line += Marker;
    Line += ' ';
    Line += Text;
    return Line;
}

} // namespace klumet
