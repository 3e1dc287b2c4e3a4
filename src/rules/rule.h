// A timer rule: one occurrence at a time, from Start for Window seconds, and
// the chain of rules that one event owns. Time arithmetic only: how a rule is
// written in the file, or in words, is not the rule's business.
#pragma once

#include "rules/time_base.h"

#include <cstdint>
#include <memory>

namespace klumet {

// The kinds of rule: the five of old, then the days of a month chosen by a
// rule (the last day, the nth weekday, a list of days), and a period inside
// hours of chosen days.
enum class EKind : uint8_t {
    Once,
    Periodical,
    Monthly,
    Yearly,
    Weekly,
    LastDay,
    NthWeekday,
    MonthDays,
    DayRange
};

class CRule {
  public:
    CRule(EKind Which, EpochSeconds From, int32_t Length)
        : Start(From), Window(Length), KindOf(Which) {}
    // Destroys the rules behind this one too, without recursion.
    virtual ~CRule();
    CRule(const CRule&) = delete;
    CRule& operator=(const CRule&) = delete;

    std::unique_ptr<CRule> Next;
    EpochSeconds Start;
    int32_t Window;
    bool Done = false;
    const EKind KindOf;

    // The kind's own knowledge: which it is, its next start, its fast path.
    EKind Kind() const { return KindOf; }

    // The start of the occurrence after the one starting at From.
    virtual EpochSeconds NextStartFrom(EpochSeconds From) const = 0;
    // The start of the occurrence before the one starting at From, on the
    // same grid; From itself for a rule that never moves (once).
    virtual EpochSeconds PreviousStartFrom(EpochSeconds From) const = 0;
    // Moves the rule back on its grid to its first start at or after Now,
    // where its start lies more than one step ahead (a clock that was
    // ahead moved it there). How far it moved, in seconds.
    int64_t RewindTo(EpochSeconds Now);
    EpochSeconds NextStart() const { return NextStartFrom(Start); }

    // Where stepping occurrence by occurrence from Start past T ends, and the
    // start after that one: the walk that repeats S = NextStartFrom(S) while
    // the start still rises and S <= T. Every kind counts its steps instead
    // of walking them, with exactly the walk's result.
    struct CStep {
        EpochSeconds Start, Next;
    };
    virtual CStep StartAfter(EpochSeconds T) const = 0;
    // The first start at or after T: Start itself when it is not behind T.
    EpochSeconds FirstStartFrom(EpochSeconds T) const {
        return Start >= T ? Start : StartAfter(T - 1).Start;
    }

    // Chain operations; each covers this rule and all rules behind it, and
    // those that act on every rule do so from the tail to this one.
    void Advance(EpochSeconds T);
    void CatchUp(EpochSeconds T);
    EpochSeconds EarliestStart() const;
    bool InWindow(EpochSeconds T) const;

    // Moves this rule alone past T.
    void AdvanceOne(EpochSeconds T);
};

// Calls F on every rule of the chain from its tail back to Head.
template <class Rule, class F> void ForEachFromTail(Rule* Head, F&& Fn);

} // namespace klumet

#include "rules/rule_chain.inl"
