// The five kinds of timer rule; each only knows its next start and its line.
#pragma once

#include "rules/rule.h"

#include <string_view>

namespace klumet {

class COnce : public CRule {
  public:
    using CRule::CRule;
    EpochSeconds NextStartFrom(EpochSeconds From) const override;
    CStep StartAfter(EpochSeconds T) const override;
    void TimerLine(std::string& Out) const override;
    std::string_view KindName() const override;
    std::string Describe(CSeparators Sep) const override;
};

class CPeriodical : public CRule {
  public:
    CPeriodical(EpochSeconds From, int32_t Length, int32_t Every)
        : CRule(From, Length), Period(Every) {}
    int32_t Period;
    EpochSeconds NextStartFrom(EpochSeconds From) const override;
    CStep StartAfter(EpochSeconds T) const override;
    void TimerLine(std::string& Out) const override;
    std::string_view KindName() const override;
    std::string Describe(CSeparators Sep) const override;
};

class CMonthly : public CRule {
  public:
    using CRule::CRule;
    EpochSeconds NextStartFrom(EpochSeconds From) const override;
    CStep StartAfter(EpochSeconds T) const override;
    void TimerLine(std::string& Out) const override;
    std::string_view KindName() const override;
    std::string Describe(CSeparators Sep) const override;
};

class CYearly : public CRule {
  public:
    using CRule::CRule;
    EpochSeconds NextStartFrom(EpochSeconds From) const override;
    CStep StartAfter(EpochSeconds T) const override;
    void TimerLine(std::string& Out) const override;
    std::string_view KindName() const override;
    std::string Describe(CSeparators Sep) const override;
};

class CWeekly : public CRule {
  public:
    // DayList: comma-separated day numbers, 0 Sunday to 6 Saturday.
    CWeekly(EpochSeconds From, int32_t Length, std::string_view DayList);
    uint8_t Days = 0; // bit n for day number n
    EpochSeconds NextStartFrom(EpochSeconds From) const override;
    CStep StartAfter(EpochSeconds T) const override;
    void TimerLine(std::string& Out) const override;
    std::string_view KindName() const override;
    std::string Describe(CSeparators Sep) const override;
};

// Reads a weekly day list into a set of day bits: the list is split at its
// commas and each item read as a number; 0 to 6 choose that day, an empty or
// bad item reads as 0. OnItem, when given, sees every item and its value.
using FDayItem = void (*)(void* Context, std::string_view Item, int32_t Value);
uint8_t ReadDayList(std::string_view List, FDayItem OnItem = nullptr, void* Context = nullptr);

} // namespace klumet
