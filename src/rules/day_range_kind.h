// A period inside a daily range of hours on chosen weekdays: every 15 minutes
// from 09:00 to 17:00, Monday to Friday.
#pragma once

#include "rules/rule.h"

#include <cstdint>

namespace klumet {

class CDayRange : public CRule {
  public:
    // Starts at From, From + Period ... up to Until (seconds since midnight,
    // Until included) on each chosen day (a bit per day, 0 Sunday to 6
    // Saturday; none chosen: every day). A period of 0 or less, or an Until
    // before From, gives one start a day, at From.
    CDayRange(EpochSeconds First, int32_t Length, int32_t Every, int32_t FromTime,
              int32_t UntilTime, uint8_t DayBits)
        : CRule(EKind::DayRange, First, Length), Period(Every), From(FromTime), Until(UntilTime),
          Days(DayBits) {}
    int32_t Period, From, Until;
    uint8_t Days;
    EpochSeconds NextStartFrom(EpochSeconds T) const override;
    EpochSeconds PreviousStartFrom(EpochSeconds T) const override;
    CStep StartAfter(EpochSeconds T) const override;
};

} // namespace klumet
