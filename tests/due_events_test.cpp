// The pass over the due events gives what the plain pass over every event
// gives: on random events, and the files where they once differed, on the
// fake host.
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

// A head rule with a negative window moves its chain at every pass (its
// catch-up reaches ahead of the pass time), though no rule starts then.
TEST(DueEventsInTheLoop, AChainWithANegativeWindowMovesOnAtEveryPass) {
    CFakeHost Host;
    Host.Clock.SetTime(EncodeSeconds(1980, 10, 12, 5, 0, 14));
    Host.Env.Vars["COMSPEC"] = "/bin/sh";
    Host.Files.Write(File, "cmdparams=-c\r\n\r\n[e0]\r\ncommand=x\r\npause=0\r\n"
                           "timer=340174769,3600,once\r\n\r\n[a]\r\ncommand=y\r\npause=60\r\n"
                           "timer=337610787,60,periodical,1\r\ntimer=22544242,-1,once\r\n");
    Host.Waiter.SleepLimit = 2;
    CScheduler(Host, File).Run();
    const std::string Text = Host.Files.Text(File);
    EXPECT_NE(Text.find("timer=340174817,60,periodical,1\r\n"), std::string::npos) << Text;
}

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
