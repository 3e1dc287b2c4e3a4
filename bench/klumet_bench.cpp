#include "config/config_writer.h"
#include "events/job_starter.h"
#include "fakes.h"
#include "rules/rule_kinds.h"
#include "scheduler/scheduler.h"
#include "walk_calendar.h"

#include <benchmark/benchmark.h>
#include <chrono>

namespace klumet {
namespace {

const EpochSeconds Today = EncodeSeconds(2026, 12, 22, 10, 0, 0);

// A periodical rule of one second that starts in 1970, caught up to today.
void BM_CatchUpFrom1970(benchmark::State& State) {
    for (auto _ : State) {
        CPeriodical R(0, 1, 1);
        benchmark::DoNotOptimize(&R);
        R.CatchUp(Today);
        R.Advance(Today);
        benchmark::DoNotOptimize(R.Start);
    }
    // The plain walk, measured on one day of steps and scaled to the span.
    CPeriodical Walker(0, 1, 1);
    const auto T0 = std::chrono::steady_clock::now();
    const CRule::CStep Step = Walker.WalkStartAfter(86400);
    benchmark::DoNotOptimize(Step);
    const double DaySeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - T0).count();
    const double WalkSpan = DaySeconds * (static_cast<double>(Today) / 86400.0);
    State.counters["walk_full_span_s"] = WalkSpan;
    State.counters["jump_ns"] =
        benchmark::Counter(1e-9 * static_cast<double>(State.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    State.counters["walk_over_jump"] = benchmark::Counter(
        WalkSpan * static_cast<double>(State.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CatchUpFrom1970);

// The reference kinds use the year-by-year calendar.
struct CMonthlyRef : CMonthly {
    using CMonthly::CMonthly;
    EpochSeconds NextStartFrom(EpochSeconds From) const override {
        CDateTime D = WalkDecode(From);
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
    EpochSeconds NextStartFrom(EpochSeconds From) const override {
        CDateTime D = WalkDecode(From);
        EpochSeconds Candidate = From;
        for (int K = 1; K <= 7; ++K) {
            CDateTime C = D;
            C.Day = static_cast<uint8_t>(C.Day + K);
            Candidate = WalkEncode(C);
            if (Days & (1u << DayOfWeek(Candidate))) return Candidate;
        }
        return Candidate;
    }
};

// 100 events of 10 rules, two of every kind, none due: one pass.
template <bool Reference> void BM_SteadyPass(benchmark::State& State) {
    CFakeHost Host;
    CConfig S;
    CJobStarter Jobs(Host.Runner, Host.Console, Host.Env, Host.Interrupts, {}, S.CmdParams);
    bool Ran = false;
    for (int E = 0; E < 100; ++E) {
        auto Event = CEvent::Create(std::to_string(E));
        for (int K = 0; K < 2; ++K) {
            const EpochSeconds Later = Today + 3600 * (1 + E % 5) + K;
            Event->AddRule(std::make_unique<COnce>(Later, 600));
            Event->AddRule(std::make_unique<CPeriodical>(Later, 600, 86400));
            if (Reference) {
                Event->AddRule(std::make_unique<CMonthlyRef>(Later, 600));
                Event->AddRule(std::make_unique<CYearlyRef>(Later, 600));
                Event->AddRule(std::make_unique<CWeeklyRef>(Later, 600, "1,3,5"));
            } else {
                Event->AddRule(std::make_unique<CMonthly>(Later, 600));
                Event->AddRule(std::make_unique<CYearly>(Later, 600));
                Event->AddRule(std::make_unique<CWeekly>(Later, 600, "1,3,5"));
            }
        }
        S.AddEvent(std::move(Event));
    }
    for (auto _ : State)
        for (auto& E : S.Events) {
            const CProcessResult R = E->Process(Today, Jobs);
            Ran = Ran || R.Ran;
            benchmark::DoNotOptimize(R.Wait);
        }
    State.counters["ns_per_rule"] =
        benchmark::Counter(1e-9 * 1000.0 * static_cast<double>(State.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    if (!Host.Runner.Runs.empty() || Ran) State.SkipWithError("something was due");
}
BENCHMARK(BM_SteadyPass<false>)->Name("BM_SteadyPass");
BENCHMARK(BM_SteadyPass<true>)->Name("BM_SteadyPass_YearByYearCalendar");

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
        CScheduler S(Host, "klumet.cfg");
        benchmark::DoNotOptimize(S.EventCount());
    }
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Text.size()));
}
BENCHMARK(BM_Load100Events1000Rules);

void BM_Rewrite100Events1000Rules(benchmark::State& State) {
    CFakeHost Host;
    Host.Files.Write("klumet.cfg", HundredEvents());
    CScheduler S(Host, "klumet.cfg");
    size_t Bytes = 0;
    for (auto _ : State) {
        const std::string Text = ConfigText(S, Today);
        Bytes += Text.size();
        benchmark::DoNotOptimize(Text.data());
    }
    State.SetBytesProcessed(static_cast<int64_t>(Bytes));
}
BENCHMARK(BM_Rewrite100Events1000Rules);

} // namespace
} // namespace klumet
