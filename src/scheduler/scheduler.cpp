#include "scheduler/scheduler.h"

#include "config/config_format.h"
#include "config/config_loader.h"
#include "config/config_writer.h"
#include "events/job_starter.h"
#include "events/report.h"
#include "rules/clock.h"
#include "rules/number_text.h"
#include "scheduler/sleep_rule.h"

#include <algorithm>

namespace klumet {

CScheduler::CScheduler(const CHost& Roles, std::string FileName, bool Log)
    : ConfigFile(std::move(FileName)), Host(Roles),
      Reporter(Roles.Console, Roles.Clock, Roles.Separators, Log) {
    LastStamp = ConfigStamp();
    const CReadResult R = Host.Files.Read(ConfigFile);
    ReadStatus = R.Status;
    // A file that is missing or unreadable gives no events, silently; one that
    // is not a file at all, far too large, or fails part way is not used, and
    // we say so.
    if (R.Status == CReadResult::NotAFile || R.Status == CReadResult::TooLarge ||
        R.Status == CReadResult::ReadFailed)
        ReadProblem = "cannot read " + ConfigFile + ": " + R.Error;
    // Written on Unix, such a file is a single line to us: say why nothing runs.
    if (R.Ok() && OnlyLfLineEnds(R.Text))
        ReadProblem = ConfigFile +
                      " has LF line ends and no CR: it reads as one line; no events "
                      "(klumet-check " +
                      ConfigFile + " says how to convert it)";
    CConfig::operator=(LoadConfig(R.Ok() ? std::string_view(R.Text) : std::string_view()));
}

bool CScheduler::MayStart() {
    if (ReadStatus != CReadResult::Read) return true; // no event can run: nothing to guard
    const CLockResult Lock = Host.Files.Lock(ConfigFile);
    if (!Lock.Ok && Lock.Error.empty()) {
        Reporter.Now("cannot start: " + ConfigFile + " is in use by another klumet" +
                     (Lock.Holder > 0 ? " (process " + std::to_string(Lock.Holder) + ")" : ""));
        return false;
    }
    std::string Why = Lock.Ok ? Host.Files.CheckWritable(ConfigFile) : Lock.Error;
    if (!Why.empty()) {
        Reporter.Now("cannot start: the folder of " + ConfigFile + " cannot be written (" + Why +
                     "), so no run could be recorded");
        return false;
    }
    return true;
}

bool CScheduler::Pass() {
    const CLocalTime Reading = Host.Clock.LocalDateTime();
    const EpochSeconds Now = ToSeconds(Reading);
    Dirty = false;
    CJobStarter Jobs(Host.Runner, Reporter, Host.Clock, Host.Environment, Host.Interrupts,
                     CmdParams);
    int32_t SmallestWait = MaxSeconds;
    for (auto& Event : Events) {
        if (Host.Interrupts.Seen()) break; // the rest stay as they are
        const CProcessResult R = Event->Process(Now, Jobs);
        SmallestWait = std::min(SmallestWait, R.Wait);
        Dirty = Dirty || R.Ran;
    }
    const int32_t Sleep = SleepSeconds(SmallestWait, CheckInterval);

    if (Dirty) {
        // Somebody may have edited the file while a command ran: their edit
        // wins over our record of the run.
        if (ConfigStamp() != LastStamp || !SaveConfig()) {
            if (Host.Interrupts.Seen()) throw EControlC();
            return false;
        }
    }
    // A signal sent while a command ran may still wait to be taken: after a
    // run, ask the system (an idle pass costs no extra call).
    if (Dirty ? Host.Interrupts.Pending() : Host.Interrupts.Seen()) throw EControlC();
    Reporter.Status(Now, SmallestWait, Sleep);

    // Wake at the start of the second aimed at, measured on the monotonic
    // clock from this pass's reading.
    const int64_t SecondStart = Reading.MonoNs - Reading.Nanos;
    Host.Clock.SleepUntil(SecondStart + int64_t{PassSpacing(Sleep)} * 1000000000);
    return ConfigStamp() == LastStamp;
}

int CScheduler::Run() {
    if (!MayStart()) return 1;
    bool QuitByCtrlC = false;
    try {
        Reporter.Now("klumet started");
        if (!ReadProblem.empty()) Reporter.Now(ReadProblem);
        if (ReadStatus == CReadResult::Interrupted) throw EControlC();
        while (Pass()) {
        }
    } catch (const EControlC&) {
        QuitByCtrlC = true;
    }
    Reporter.Now(
        QuitByCtrlC ? "quitting: program raised EControlC" : "quitting: config file altered", true);
    return 0;
}

bool CScheduler::SaveConfig() {
    const EpochSeconds T = NowSeconds(Host.Clock);
    const std::string Text = ConfigText(*this, T, Host.Separators);
    int Failures = 0;
    for (;;) {
        // Each attempt first makes sure the file is still the one we saw.
        const CReplaceResult R = Host.Files.Replace(ConfigFile, Text, LastStamp);
        if (R.Altered) return false;
        if (R.Ok()) {
            LastStamp = R.Stamp; // of the file we wrote, not a second look by name
            break;
        }
        if (Failures++ == 0)
            Reporter.Now("cannot rewrite " + ConfigFile + ": " + R.Error + " (retrying)");
        Host.Clock.SleepMs(Host.Random.Below(1000) + 1);
    }
    if (Failures > 0)
        Reporter.Now(ConfigFile + " rewritten after " + std::to_string(Failures) +
                     (Failures == 1 ? " failed attempt" : " failed attempts"));
    Reporter.Line(T, "config rewritten");
    return true;
}

} // namespace klumet
