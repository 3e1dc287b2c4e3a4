#include "events/event.h"

#include "rules/clock.h"
#include "scheduler/scheduler.h"

namespace klumet {

std::unique_ptr<CEvent> CEvent::Create(std::string Name) {
    auto Event = std::make_unique<CEvent>();
    Event->Name = std::move(Name);
    return Event;
}

void CEvent::AddRule(std::unique_ptr<CRule> Rule) {
    Rule->Next = std::move(Rules);
    Rules = std::move(Rule);
}

size_t CEvent::RuleCount() const {
    size_t N = 0;
    for (const CRule* R = Rules.get(); R != nullptr; R = R->Next.get()) ++N;
    return N;
}

std::vector<std::string> InterpreterArgs(const std::string& CmdParams, const std::string& Command) {
    std::vector<std::string> Args;
    size_t I = 0;
    while (I < CmdParams.size()) {
        while (I < CmdParams.size() && (CmdParams[I] == ' ' || CmdParams[I] == '\t')) ++I;
        size_t Begin = I;
        while (I < CmdParams.size() && CmdParams[I] != ' ' && CmdParams[I] != '\t') ++I;
        if (I > Begin) Args.emplace_back(CmdParams, Begin, I - Begin);
    }
    Args.push_back(Command);
    return Args;
}

int32_t CEvent::Process(EpochSeconds Now, CScheduler& Scheduler) {
    if (!Rules) return MaxSeconds;
    Rules->CatchUp(Now);
    if (Rules->InWindow(Now) && Clamp(int64_t{LastPerformed} + Pause) <= Now) {
        CHost& Host = Scheduler.Host();
        // Once the operator has asked us to end, no further command starts and
        // this event stays as it was, so that its run is not lost.
        if (Host.InterruptPending()) return Clamp(int64_t{Rules->EarliestStart()} - Now);
        LastPerformed = Now;
        Host.Console("\r\n" + Stamped(Host, Now, "[" + Name + "]\r\n" + Command + "\r\n"));
        const std::string Interpreter = Host.EnvValue("COMSPEC");
        if (Interpreter.empty()) {
            Host.Console(
                Stamped(Host, Now, "cannot start the command interpreter: COMSPEC is not set\r\n"));
        } else {
            const CRunResult R =
                Host.RunAndWait(Interpreter, InterpreterArgs(Scheduler.CmdParams, Command));
            if (!R.Started)
                Host.Console(
                    Stamped(Host, Now, "cannot start " + Interpreter + ": " + R.Error + "\r\n"));
        }
        Scheduler.Dirty = true;
    }
    Rules->Advance(Now);
    return Clamp(int64_t{Rules->EarliestStart()} - Now);
}

void CEvent::WriteSection(std::string& Out, const CHost& Host) const {
    Out += '[';
    Out += Name;
    Out += "]\r\ncommand=";
    Out += Command;
    Out += "\r\npause=";
    AppendConfigNumber(Out, Pause);
    Out += "\r\nlast-performed=";
    AppendConfigNumber(Out, LastPerformed);
    Out += " (";
    Out += Timestamp(Host, LastPerformed);
    Out += ")\r\n";
    if (Rules) Rules->WriteTimer(Out);
    Out += "\r\n";
}

} // namespace klumet
