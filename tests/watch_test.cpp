// The loop's answer to a watched file and a stepped clock, and the pass that
// looks only at the events that may be due, on the fake host.
#include "fakes.h"
#include "rules/day_range_kind.h"
#include "rules/month_kinds.h"
#include "rules/rule_kinds.h"
#include "scheduler/due_events.h"
#include "scheduler/scheduler.h"

#include <gtest/gtest.h>

#include <array>
#include <random>

namespace klumet {
namespace {

const std::string File = "klumet.cfg";
constexpr int64_t Second = 1000000000;
constexpr int64_t Hour = 3600 * Second;

class WatchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Host.Clock.SetTime(Start);
        Host.Env.Vars["COMSPEC"] = "/bin/sh";
        Host.Waiter.CanWatch = true;
        // One job a day at 13:00, for an hour.
        Host.Files.Write(File, "cmdparams=-c\r\ncfgcheck=60\r\n\r\n[noon]\r\ncommand=x\r\ntimer=" +
                                   std::to_string(Start + 3 * 3600) + ",3600,periodical,86400\r\n");
    }
    // Happenings are counted from the start.
    void At(int64_t Ns, CWake::EWhy Why, std::function<void()> Act = {}, int64_t Wall = -1) {
        Host.Waiter.Script.push_back({Begin + Ns, CWake{Why, 0}, Wall, std::move(Act)});
    }
    void InterruptAt(int64_t Ns) {
        Host.Waiter.Script.push_back({Begin + Ns, CWake{CWake::Interrupt, 1u << 2}});
    }
    std::string Run(EReportForm Form = EReportForm::Log, bool Watch = true) {
        CScheduler S(Host, File, CRunMode{Form, Watch});
        S.Run();
        return Readable(Host.Console.Out);
    }
    const EpochSeconds Start = EncodeSeconds(2024, 1, 1, 10, 0, 0);
    CFakeHost Host;
    const int64_t Begin = Host.Clock.MonoNs;
};

TEST_F(WatchTest, ALogSleepsUntilTheNextStartAndRunsTheJobThere) {
    InterruptAt(5 * Hour);
    Run();
    ASSERT_EQ(Host.Runner.Runs.size(), 1u);
    EXPECT_EQ(Host.Runner.Runs[0].At, Start + 3 * 3600);
    // Up to the start, one sleep; after the rewrite, one pass at the check
    // interval to look at what it displaced; then to the interrupt.
    ASSERT_GE(Host.Waiter.SleepsNs.size(), 3u);
    EXPECT_EQ(Host.Waiter.SleepsNs[0], 3 * Hour);
    EXPECT_EQ(Host.Waiter.SleepsNs[1], 60 * Second);
    EXPECT_EQ(Host.Waiter.SleepsNs.size(), 3u);
}

// Without a watch, or on the console, the pace stays the check interval.
TEST_F(WatchTest, TheConsoleAndALogWithoutAWatchKeepTheirPace) {
    for (const auto& [Form, Watch] :
         {std::pair{EReportForm::Console, true}, std::pair{EReportForm::Log, false}}) {
        Host.Waiter.SleepsNs.clear();
        Host.Waiter.Script.clear();
        Host.Interrupts = CFakeInterrupts();
        InterruptAt(Host.Clock.MonoNs - Begin + 150 * Second);
        Run(Form, Watch);
        EXPECT_EQ(Host.Waiter.SleepsNs,
                  (std::vector<int64_t>{60 * Second, 60 * Second, 30 * Second}));
    }
}

// A watch with a part missing is not relied on: one line, and the pace of
// the check interval, in a log as on the console; a whole one is silent.
TEST_F(WatchTest, AWatchWithAPartMissingIsSaidAndKeepsThePace) {
    for (const EReportForm Form : {EReportForm::Log, EReportForm::Console}) {
        Host.Console.Out.clear();
        Host.Waiter.SleepsNs.clear();
        Host.Waiter.Script.clear();
        Host.Interrupts = CFakeInterrupts();
        Host.Waiter.Gap = "the file klumet.cfg cannot be watched: No space left on device";
        InterruptAt(Host.Clock.MonoNs - Begin + 150 * Second);
        const std::string Out = Run(Form);
        EXPECT_EQ(Host.Waiter.SleepsNs,
                  (std::vector<int64_t>{60 * Second, 60 * Second, 30 * Second}));
        const std::string Line = "# the watch of klumet.cfg is not whole (the file klumet.cfg "
                                 "cannot be watched: No space left on device); it is looked at "
                                 "every 60 s instead\n";
        EXPECT_NE(Out.find(Line), std::string::npos) << Out;
        EXPECT_EQ(Out.find(Line), Out.rfind(Line)) << Out; // once
    }
    // A gap that opens later, when the watch is made again after a change.
    Host.Console.Out.clear();
    Host.Waiter.SleepsNs.clear();
    Host.Waiter.Script.clear();
    Host.Interrupts = CFakeInterrupts();
    Host.Waiter.Gap.clear();
    At(Host.Clock.MonoNs - Begin + 5 * Second, CWake::FileChanged,
       [this] { Host.Waiter.Gap = "the file klumet.cfg cannot be watched: gone"; });
    InterruptAt(Host.Clock.MonoNs - Begin + 100 * Second);
    const std::string Out = Run();
    EXPECT_NE(Out.find("it is looked at every 60 s instead"), std::string::npos) << Out;
    EXPECT_EQ(Host.Waiter.SleepsNs.size(), 3u) << Out; // to 5 s, then 60 s, then the rest
}

TEST_F(WatchTest, AnEditToldByTheWatchEndsTheLoopAtOnce) {
    At(5 * Second, CWake::FileChanged, [this] { Host.Files.Write(File, "cfgcheck=60\r\n"); });
    const std::string Out = Run();
    EXPECT_NE(Out.find("2024/01/01 10:00:05 # quitting: config file altered"), std::string::npos)
        << Out;
    EXPECT_EQ(Host.Waiter.SleepsNs, (std::vector<int64_t>{5 * Second}));
}

// A change the watch tells of with the stamp as klumet left it (its own
// rewrite) goes on sleeping towards the same moment.
TEST_F(WatchTest, AChangeThatLeavesTheStampIsNotAnEdit) {
    At(5 * Second, CWake::FileChanged);
    InterruptAt(Hour);
    const std::string Out = Run();
    EXPECT_NE(Out.find("quitting: program raised EControlC"), std::string::npos) << Out;
    EXPECT_EQ(Host.Waiter.SleepsNs, (std::vector<int64_t>{5 * Second, Hour - 5 * Second}));
}

TEST_F(WatchTest, AWallClockSetPastTheStartRunsTheJobAtOnce) {
    At(60 * Second, CWake::ClockSet, {}, Start + 3 * 3600 + 1800);
    InterruptAt(2 * Hour);
    Run();
    ASSERT_EQ(Host.Runner.Runs.size(), 1u);
    EXPECT_EQ(Host.Runner.Runs[0].At, Start + 3 * 3600 + 1800);
    EXPECT_EQ(Host.Waiter.SleepsNs[0], 60 * Second);
}

// A file that is missing gives nothing to wait for: the watch alone ends
// the sleep when it comes.
TEST_F(WatchTest, AMissingFileIsWaitedForWithoutAPass) {
    Host.Files.Remove(File);
    At(7 * Hour, CWake::FileChanged, [this] { Host.Files.Write(File, "\r\n"); });
    const std::string Out = Run();
    EXPECT_NE(Out.find("2024/01/01 17:00:00 # quitting: config file altered"), std::string::npos)
        << Out;
    EXPECT_EQ(Host.Waiter.SleepsNs, (std::vector<int64_t>{7 * Hour}));
}

// ---- the pass over the due events, against the plain pass over them all ----

class CRecordingContext : public CPassContext {
  public:
    bool Stopping() override { return false; }
    std::string RunJob(const CEvent& Event, EpochSeconds Now) override {
        Runs.push_back({Event.Name, Now});
        return {};
    }
    std::vector<std::pair<std::string, EpochSeconds>> Runs;
};

using CEvents = std::vector<std::unique_ptr<CEvent>>;

CEvents RandomEvents(uint32_t Seed, EpochSeconds Around) {
    std::mt19937 Rng(Seed);
    auto Pick = [&](int Lo, int Hi) { return std::uniform_int_distribution<int>(Lo, Hi)(Rng); };
    CEvents Events;
    const int Count = Pick(1, 12);
    for (int E = 0; E < Count; ++E) {
        auto Event = CEvent::Create("e" + std::to_string(E));
        // Pauses longer than the periods below, up to a day.
        Event->Pause = std::array{0, 1, 10, 60, 500, 4000, 86400}[Pick(0, 6)];
        if (Pick(0, 3) == 0) Event->LastPerformed = Around + Pick(-5000, 500);
        const int Rules = Pick(0, 4);
        for (int R = 0; R < Rules; ++R) {
            // Starts far behind and far ahead, and near.
            const EpochSeconds From =
                Around + std::array{Pick(-90000, 90000), Pick(-90000, 90000), -Pick(0, 400000000),
                                    Pick(0, 400000000)}[Pick(0, 3)];
            // Windows of 0 and below: a negative one moves its chain at every
            // pass when it heads it, though no rule starts then.
            const int32_t Window =
                std::array{-3600, -61, -5, -1, 0, 0, 1, 5, 60, 900, 7200}[Pick(0, 10)];
            switch (Pick(0, 8)) {
            case 0:
                Event->AddRule(std::make_unique<COnce>(From, Window));
                break;
            case 1:
                Event->AddRule(std::make_unique<CPeriodical>(
                    From, Window, std::array{-60, 0, 1, 7, 60, 600, 3600, 86400}[Pick(0, 7)]));
                break;
            case 2:
                Event->AddRule(std::make_unique<CMonthly>(From, Window));
                break;
            case 3:
                Event->AddRule(std::make_unique<CYearly>(From, Window));
                break;
            case 4:
                Event->AddRule(
                    std::make_unique<CWeekly>(From, Window, static_cast<uint8_t>(Pick(1, 127))));
                break;
            case 5:
                Event->AddRule(std::make_unique<CLastDay>(From, Window, Pick(0, 27)));
                break;
            case 6:
                Event->AddRule(std::make_unique<CNthWeekday>(
                    From, Window, std::array{-1, 1, 2, 4}[Pick(0, 3)], Pick(0, 6)));
                break;
            case 7:
                Event->AddRule(std::make_unique<CMonthDays>(
                    From, Window, static_cast<uint32_t>(Pick(1, 0x7FFFFFFF)) << 1));
                break;
            default: {
                const int32_t First = Pick(0, 86399);
                Event->AddRule(std::make_unique<CDayRange>(
                    From, Window, std::array{1, 60, 900, 86400}[Pick(0, 3)], First,
                    Pick(First, 86399), static_cast<uint8_t>(Pick(0, 127))));
            }
            }
        }
        Events.push_back(std::move(Event));
    }
    return Events;
}

// Everything a pass can change.
std::string State(const CEvents& Events) {
    std::string S;
    for (const auto& E : Events) {
        S += E->Name + " " + std::to_string(E->LastPerformed) + ":";
        for (const CRule* R = E->Rules.get(); R != nullptr; R = R->Next.get())
            S += " " + std::to_string(R->Start) + (R->Done ? "d" : "");
        S += "\n";
    }
    return S;
}

TEST(DueEvents, GiveWhatThePlainPassGivesOnRandomEvents) {
    const EpochSeconds Around = EncodeSeconds(2025, 3, 30, 12, 0, 0);
    for (uint32_t Seed = 0; Seed < 300; ++Seed) {
        CEvents Plain = RandomEvents(Seed, Around), Looked = RandomEvents(Seed, Around);
        CRecordingContext PlainRuns, LookedRuns;
        CDueEvents Due;
        std::mt19937 Rng(Seed);
        EpochSeconds Now = Around - 100000;
        for (int Pass = 0; Pass < 400; ++Pass) {
            const int Step = std::array{0, 1, 1, 3, 60, 700, 5000, -40}[Rng() % 8];
            Now += Step;
            if (Step < 0) {
                // A clock gone back moves the rules back, and every event is
                // looked at again.
                for (auto& E : Plain) E->RewindTo(Now, true);
                for (auto& E : Looked) E->RewindTo(Now, true);
                Due.Reset();
            }
            int32_t Wait = MaxSeconds;
            bool Ran = false;
            for (auto& E : Plain) {
                const CProcessResult R = E->Process(Now, PlainRuns);
                Wait = std::min(Wait, R.Wait);
                Ran = Ran || R.Ran;
            }
            const CDueEvents::CPassResult R =
                Due.Pass(Looked, Now, LookedRuns, [] { return false; });
            ASSERT_EQ(R.SmallestWait, Wait) << "seed " << Seed << " pass " << Pass;
            ASSERT_EQ(R.Ran, Ran) << "seed " << Seed << " pass " << Pass;
        }
        ASSERT_EQ(State(Looked), State(Plain)) << "seed " << Seed;
        ASSERT_EQ(LookedRuns.Runs, PlainRuns.Runs) << "seed " << Seed;
    }
}

// A log passes only at the next moment a pass may do anything: the same
// runs as a pass every second (the pass over the due events, shown above to
// be the plain pass, keeps this one fast).
TEST(DueEvents, PassesOnlyAtTheNextLookRunWhatPassesEverySecondRun) {
    const EpochSeconds Around = EncodeSeconds(2025, 3, 30, 12, 0, 0);
    for (uint32_t Seed = 0; Seed < 100; ++Seed) {
        CEvents Every = RandomEvents(Seed, Around), Jumping = RandomEvents(Seed, Around);
        CRecordingContext EveryRuns, JumpingRuns;
        CDueEvents EveryDue, JumpingDue;
        const EpochSeconds From = Around - 86400, To = Around + 86400;
        for (EpochSeconds T = From; T < To; ++T)
            EveryDue.Pass(Every, T, EveryRuns, [] { return false; });
        for (EpochSeconds T = From; T < To;) {
            const EpochSeconds Next =
                JumpingDue.Pass(Jumping, T, JumpingRuns, [] { return false; }).NextLook;
            ASSERT_GT(Next, T) << "seed " << Seed;
            T = Next;
        }
        ASSERT_EQ(JumpingRuns.Runs, EveryRuns.Runs) << "seed " << Seed;
    }
}

} // namespace
} // namespace klumet
