/*
 * Times the rule and configuration code with Google Benchmark, setting the rules against one fixed
 * moment instead of the day's date. Some cases compare a counted jump over missed starts with a
 * step-by-step walk, others time passes in which nothing is due, and the last two time loading a
 * configuration of 100 events and composing its text. The pass cases build a fake host, a job set
 * and a job starter and fill the configuration before the timed loop, then report an error if
 * anything ran. Figures such as ns per rule are user counters worked out from the iterations and
 * the elapsed time.
 */
#include "config/config_format.h"
#include "config/config_writer.h"
#include "fakes.h"
#include "jobs/job_starter.h"
#include "reports/console_sink.h"
#include "rules/rule_kinds.h"
#include "scheduler/due_events.h"
#include "scheduler/scheduler.h"
#include "walk_calendar.h"
#include "walk_rule.h"

#include <benchmark/benchmark.h>
#include <chrono>

namespace klumet {
namespace {

// Fixed, so that the rules have the same distance to cover on whatever day the benchmark runs.
const EpochSeconds Today = EncodeSeconds(2026, 12, 22, 10, 0, 0);

// A periodical rule of one second that starts in 1970, caught up to today.
void BM_CatchUpFrom1970(benchmark::State& State) {
    for (auto _ : State) {
        // Built anew in each iteration, because CatchUp and Advance move Start: a rule kept from
        // the last iteration would already be at today and leave nothing to jump over.
        CPeriodical R(0, 1, 1);
        // Letting the address escape keeps the compiler from working out the result from the
        // constant arguments.
        benchmark::DoNotOptimize(&R);
        R.CatchUp(Today);
        R.Advance(Today);
        benchmark::DoNotOptimize(R.Start);
    }
    // The plain walk, measured on one day of steps and scaled to the span.
    CPeriodical Walker(0, 1, 1);
    const auto T0 = std::chrono::steady_clock::now();
    // One day is 86400 steps of this rule. Walking the full span would take about 1.8 billion, so
    // the day is timed once, outside the benchmark loop, and multiplied by the number of days
    // since 1970.
    const CRule::CStep Step = WalkStartAfter(Walker, 86400);
    benchmark::DoNotOptimize(Step);
    const double DaySeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - T0).count();
    const double WalkSpan = DaySeconds * (static_cast<double>(Today) / 86400.0);
    State.counters["walk_full_span_s"] = WalkSpan;
    // kIsRate divides by the elapsed seconds and kInvert takes the reciprocal, which leaves ns per
    // iteration: 1,000,000 iterations in 0.05 s give 1e-3 / 0.05 = 0.02, inverted 50 ns.
    State.counters["jump_ns"] =
        benchmark::Counter(1e-9 * static_cast<double>(State.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Iterations per second times the walk's seconds is the walk's time divided by the time of one
    // jump.
    State.counters["walk_over_jump"] = benchmark::Counter(
        WalkSpan * static_cast<double>(State.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CatchUpFrom1970);

// The reference kinds use the year-by-year calendar.
struct CMonthlyRef : CMonthly {
    using CMonthly::CMonthly;
    EpochSeconds NextStartFrom(EpochSeconds From) const override {
        CDateTime D = WalkDecode(From);
        // December becomes 13 and wraps to January of the next year; the day and the time of day
        // are passed on as they were.
        if (++D.Month == 13) D.Month = 1, ++D.Year;
        return WalkEncode(D);
    }
};
struct CYearlyRef : CYearly {
    using CYearly::CYearly;
    EpochSeconds NextStartFrom(EpochSeconds From) const override {
        CDateTime D = WalkDecode(From);
        ++D.Year;
        return WalkEncode(D);
    }
};
struct CWeeklyRef : CWeekly {
    using CWeekly::CWeekly;
    // Tries the seven days after From and returns the first whose weekday bit is set in Days. K =
    // 7 is From's own weekday, so a list with that one day gives a start a week later.
    EpochSeconds NextStartFrom(EpochSeconds From) const override {
        CDateTime D = WalkDecode(From);
        EpochSeconds Candidate = From;
        for (int K = 1; K <= 7; ++K) {
            CDateTime C = D;
            // Counted from From's date each time, so Day can reach 31 + 7 = 38; the code relies on
            // WalkEncode to carry that into the next month.
            C.Day = static_cast<uint8_t>(C.Day + K);
            Candidate = WalkEncode(C);
            if (Days & (1u << DayOfWeek(Candidate))) return Candidate;
        }
        return Candidate;
    }
};

// 100 events of 10 rules, two of every kind, none due: one pass.
// 100 events of 10 rules that AddRules gives each (at Later, Later + 1),
// none due: one pass over them all.
using FAddRules = void (*)(CEvent& Event, EpochSeconds Later);
// AddRules is a plain function pointer, so the lambdas given to it can't capture; their callers
// pass the choice of kinds as a template parameter instead. Each object here refers to ones
// declared above it, so the order of the declarations matters.
void SteadyPass(benchmark::State& State, FAddRules AddRules) {
    CFakeHost Host;
    CConfig S;
    CConsoleSink Sink(Host.Console, {});
    CJobSet Running(Host.Runner, Host.Waiter, Host.Clock);
    CJobStarter Jobs(Running, Sink, Host.Env, Host.Interrupts);
    Jobs.Use({S.CmdParams});
    bool Ran = false;
    for (int E = 0; E < 100; ++E) {
        auto Event = CEvent::Create(std::to_string(E));
        // Called twice, one second apart, with AddRules adding five rules a time. The earliest
        // start is an hour after Today and the latest events begin five hours after it, so a pass
        // at Today finds nothing due.
        for (int K = 0; K < 2; ++K) AddRules(*Event, Today + 3600 * (1 + E % 5) + K);
        S.AddEvent(std::move(Event));
    }
    for (auto _ : State)
        for (auto& E : S.Events) {
            const CProcessResult R = E->Process(Today, Jobs);
            Ran = Ran || R.Ran;
            benchmark::DoNotOptimize(R.Wait);
        }
    // One iteration covers 100 * 10 = 1000 rules, hence the factor; the inverted rate is then ns
    // per rule. A different number of events or rules needs a different factor.
    State.counters["ns_per_rule"] =
        benchmark::Counter(1e-9 * 1000.0 * static_cast<double>(State.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // A job that ran would mean the figure is not that of an idle pass, so the result is marked as
    // an error.
    if (!Host.Runner.Runs.empty() || Ran) State.SkipWithError("something was due");
}

// Two rules of every kind per event.
template <bool Reference> void BM_SteadyPass(benchmark::State& State) {
    SteadyPass(State, [](CEvent& Event, EpochSeconds Later) {
        Event.AddRule(std::make_unique<COnce>(Later, 600));
        Event.AddRule(std::make_unique<CPeriodical>(Later, 600, 86400));
        if (Reference) {
            Event.AddRule(std::make_unique<CMonthlyRef>(Later, 600));
            Event.AddRule(std::make_unique<CYearlyRef>(Later, 600));
            Event.AddRule(std::make_unique<CWeeklyRef>(Later, 600, ReadDayList("1,3,5")));
        } else {
            Event.AddRule(std::make_unique<CMonthly>(Later, 600));
            Event.AddRule(std::make_unique<CYearly>(Later, 600));
            Event.AddRule(std::make_unique<CWeekly>(Later, 600, ReadDayList("1,3,5")));
        }
    });
}
BENCHMARK(BM_SteadyPass<false>)->Name("BM_SteadyPass");
BENCHMARK(BM_SteadyPass<true>)->Name("BM_SteadyPass_YearByYearCalendar");

// One calendar rule State.range(0) years behind the clock, caught up: the
// counted path, and the walk it replaces, timed in the same run.
enum EKind { Monthly, Yearly, Weekly };
std::unique_ptr<CRule> Behind(EKind Kind, int64_t Years) {
    // 31556952 s is 365.2425 days. The sum is made in int64_t because 60 years before Today lies
    // before 1970 and gives a negative number; the start is then whatever Clamp makes of it.
    const EpochSeconds Start = Clamp(int64_t{Today} - Years * 31556952 + 1234);
    if (Kind == Monthly) return std::make_unique<CMonthly>(Start, 600);
    if (Kind == Yearly) return std::make_unique<CYearly>(Start, 600);
    return std::make_unique<CWeekly>(Start, 600, ReadDayList("1,3,5"));
}

template <EKind Kind> void BM_CatchUp(benchmark::State& State) {
    const auto R = Behind(Kind, State.range(0));
    // Times one step outside the library's loop, so that both paths can be reported as counters of
    // the same benchmark.
    const auto Timed = [](auto&& Step) {
        // Repeated until it has taken a measurable time: ns per call.
        int64_t Calls = 0;
        const auto T0 = std::chrono::steady_clock::now();
        double Seconds = 0;
        do {
            // Reading the clock once per 64 calls keeps its cost out of the figure. A step of 1 us
            // needs 782 batches, or 50,048 calls, to reach 0.05 s; the first batch always runs, so
            // Calls is never zero in the division.
            for (int I = 0; I < 64; ++I) Step();
            Calls += 64;
            Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - T0).count();
        } while (Seconds < 0.05);
        return Seconds * 1e9 / static_cast<double>(Calls);
    };
    // StartAfter returns the step and leaves the rule where it is, so one rule serves all the
    // iterations and both timings below.
    for (auto _ : State) benchmark::DoNotOptimize(R->StartAfter(Today));
    const double Counted = Timed([&] { benchmark::DoNotOptimize(R->StartAfter(Today)); });
    const double Walked = Timed([&] { benchmark::DoNotOptimize(WalkStartAfter(*R, Today)); });
    State.counters["counted_ns"] = Counted;
    State.counters["walk_ns"] = Walked;
    State.counters["walk_over_counted"] = Walked / Counted;
}
BENCHMARK(BM_CatchUp<Monthly>)->Name("BM_CatchUp_Monthly")->Arg(1)->Arg(10)->Arg(60);
BENCHMARK(BM_CatchUp<Yearly>)->Name("BM_CatchUp_Yearly")->Arg(1)->Arg(10)->Arg(60);
BENCHMARK(BM_CatchUp<Weekly>)->Name("BM_CatchUp_Weekly")->Arg(1)->Arg(10)->Arg(60);

// The steady pass per rule for one kind: ten rules of it per event.
template <int Kind> void BM_SteadyPassOf(benchmark::State& State) {
    SteadyPass(State, [](CEvent& Event, EpochSeconds Later) {
        for (int K = 0; K < 5; ++K) {
            // SteadyPass calls this with Later and Later + 1, so steps of two give offsets 0, 2,
            // 4, 6, 8 and 1, 3, 5, 7, 9: ten different starts per event.
            const EpochSeconds At = Later + 2 * K;
            if (Kind == 0) Event.AddRule(std::make_unique<COnce>(At, 600));
            if (Kind == 1) Event.AddRule(std::make_unique<CPeriodical>(At, 600, 86400));
            if (Kind == 2) Event.AddRule(std::make_unique<CMonthly>(At, 600));
            if (Kind == 3) Event.AddRule(std::make_unique<CYearly>(At, 600));
            if (Kind == 4) Event.AddRule(std::make_unique<CWeekly>(At, 600, ReadDayList("1,3,5")));
        }
    });
}
BENCHMARK(BM_SteadyPassOf<0>)->Name("BM_SteadyPass_Once");
BENCHMARK(BM_SteadyPassOf<1>)->Name("BM_SteadyPass_Periodical");
BENCHMARK(BM_SteadyPassOf<2>)->Name("BM_SteadyPass_Monthly");
BENCHMARK(BM_SteadyPassOf<3>)->Name("BM_SteadyPass_Yearly");
BENCHMARK(BM_SteadyPassOf<4>)->Name("BM_SteadyPass_Weekly");

// An idle pass at one pass a second over 1,000,000 rules: 100 events (the
// most a file holds) of 10,000 rules, every kind, none due for a month. The
// pass over the due events, and the plain pass over them all for reference.
template <bool Plain> void BM_IdlePassMillionRules(benchmark::State& State) {
    CFakeHost Host;
    CConfig S;
    CConsoleSink Sink(Host.Console, {});
    CJobSet Running(Host.Runner, Host.Waiter, Host.Clock);
    CJobStarter Jobs(Running, Sink, Host.Env, Host.Interrupts);
    Jobs.Use({S.CmdParams});
    const EpochSeconds Later = Today + 30 * 86400;
    for (int E = 0; E < 100; ++E) {
        auto Event = CEvent::Create(std::to_string(E));
        for (int K = 0; K < 2000; ++K) {
            // The five kinds share a start, the starts in an event are a minute apart, and each
            // event is shifted by a second from the one before. 100 events * 2000 rounds * 5 kinds
            // make the million rules.
            const EpochSeconds At = Later + 60 * K + E;
            Event->AddRule(std::make_unique<COnce>(At, 600));
            Event->AddRule(std::make_unique<CPeriodical>(At, 600, 86400));
            Event->AddRule(std::make_unique<CMonthly>(At, 600));
            Event->AddRule(std::make_unique<CYearly>(At, 600));
            Event->AddRule(std::make_unique<CWeekly>(At, 600, ReadDayList("1,3,5")));
        }
        S.AddEvent(std::move(Event));
    }
    // Kept across the iterations, since what it learns in one pass is what lets a later pass look
    // at fewer events.
    CDueEvents Due;
    const auto Never = [] { return false; };
    // Made before the timing starts, so that the full look at every event is not counted as an
    // idle pass.
    Due.Pass(S.Events, Today, Jobs, Never); // the first pass looks at every event
    int64_t Pass = 0;
    bool Ran = false;
    for (auto _ : State) {
        // The remainder keeps Now between Today + 1 and Today + 86400 however many iterations are
        // asked for, so the earliest start stays at least 29 days away.
        const EpochSeconds Now = Today + 1 + static_cast<EpochSeconds>(Pass++ % 86400);
        if (Plain) {
            int32_t Wait = MaxSeconds;
            for (auto& E : S.Events) {
                const CProcessResult R = E->Process(Now, Jobs);
                Wait = std::min(Wait, R.Wait);
                Ran = Ran || R.Ran;
            }
            benchmark::DoNotOptimize(Wait);
        } else {
            const CDueEvents::CPassResult R = Due.Pass(S.Events, Now, Jobs, Never);
            Ran = Ran || R.Ran;
            benchmark::DoNotOptimize(R.SmallestWait);
        }
    }
    if (!Host.Runner.Runs.empty() || Ran) State.SkipWithError("something was due");
}
BENCHMARK(BM_IdlePassMillionRules<false>)
    ->Name("BM_IdlePass_MillionRules")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IdlePassMillionRules<true>)
    ->Name("BM_IdlePass_MillionRules_EveryEvent")
    ->Unit(benchmark::kMicrosecond);

// Builds the text of a configuration with 100 sections of ten timer lines, two of each kind, which
// gives the 1000 rules in the names of the benchmarks below.
std::string HundredEvents() {
    std::string Text = "cmdparams=-c\r\nlastwrite=0\r\ncfgcheck=60\r\n\r\n";
    for (int E = 0; E < 100; ++E) {
        const std::string N = std::to_string(E);
        Text.append("[event ").append(N).append("]\r\ncommand=echo event ").append(N);
        Text.append("\r\npause=10\r\nlast-performed=1797900000 (2026/12/21 22:40:00)\r\n");
        for (int K = 0; K < 2; ++K) {
            const std::string S = std::to_string(Today + 3600 * E + K);
            for (const char* Kind : {",600,once", ",600,periodical,86400", ",600,monthly",
                                     ",600,yearly", ",600,weekly,1,3,5"})
                Text.append("timer=").append(S).append(Kind).append("\r\n");
        }
        Text.append("\r\n");
    }
    return Text;
}

void BM_Load100Events1000Rules(benchmark::State& State) {
    CFakeHost Host;
    const std::string Text = HundredEvents();
    Host.Files.Write("klumet.cfg", Text);
    for (auto _ : State) {
        // The constructor does the loading, so a new scheduler is needed in each iteration; its
        // destruction is timed as well.
        CScheduler S(Host, "klumet.cfg");
        benchmark::DoNotOptimize(S.Config.EventCount());
    }
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Text.size()));
}
BENCHMARK(BM_Load100Events1000Rules);

void BM_Rewrite100Events1000Rules(benchmark::State& State) {
    CFakeHost Host;
    Host.Files.Write("klumet.cfg", HundredEvents());
    // Loaded once, outside the timing: the loop measures only the composing of the text, and
    // nothing is written back to the fake files.
    CScheduler S(Host, "klumet.cfg");
    size_t Bytes = 0;
    for (auto _ : State) {
        const std::string Text = ConfigText(S.Config, Today);
        Bytes += Text.size();
        benchmark::DoNotOptimize(Text.data());
    }
    State.SetBytesProcessed(static_cast<int64_t>(Bytes));
}
BENCHMARK(BM_Rewrite100Events1000Rules);

} // namespace
} // namespace klumet
