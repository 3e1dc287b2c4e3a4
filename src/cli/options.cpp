#include "cli/options.h"

#include "klumet_features.h"

#include <algorithm>
#include <cstdio>

namespace klumet {

const char* const KlumetUsage =
    "usage: klumet [--log[=text|=json]] [--no-watch] [--reload]\n"
    "       klumet [--log[=text|=json]] --run NAME\n"
    "       klumet [--log[=text|=json]] --metrics FILE\n"
    "Runs the commands of ./klumet.cfg when their timer rules say so.\n"
    "  --log      whole lines for a log file: no status line rewritten in place,\n"
    "             every line with its own time, a line when each job starts and ends,\n"
    "             each line a job writes with its name; --log=json: JSON lines\n"
    "  --no-watch look at klumet.cfg only at each pass, as where the system cannot\n"
    "             watch a file; an edit is then seen up to cfgcheck seconds late\n"
    "  --run NAME run the command of event NAME once, now, as klumet would, and exit\n"
    "             with its exit status; nothing is recorded (also --run=NAME)\n"
    "  --reload   an edit of klumet.cfg does not end klumet: the edited file is read\n"
    "             and scheduled (a file that cannot be read keeps the old schedule)\n"
    "  --metrics FILE  keep FILE up to date in the Prometheus text format (for the\n"
    "             node exporter's textfile collector): each job's runs and results\n"
    "  --help     this text\n"
    "  --version  the version\n";

const char* const CheckUsage =
    "usage: klumet-check [FILE]\n"
    "       klumet-check --status [--check] [FILE]\n"
    "       klumet-check --export systemd DIR [FILE]\n"
    "       klumet-check --export kubernetes DIR [FILE] --image IMAGE\n"
    "       klumet-check --import crontab [FILE|-]\n"
    "       klumet-check --import systemd UNIT.timer\n"
    "       klumet-check --timer PHRASE\n"
    "       klumet-check --at 'YYYY-MM-DD HH:MM[:SS]' | --at SECONDS\n"
    "Tells what FILE (default ./klumet.cfg; a folder stands for its klumet.cfg)\n"
    "means to klumet, without writing it or running anything; writes the timer\n"
    "line for a schedule in words; converts between a local time and klumet's\n"
    "seconds.\n"
    "  --status        a table: each event's last run and result, its next run, why late\n"
    "  --check         with --status: a line per failed or overdue event, exit 1 if any\n"
    "  --export        each event as a systemd service and timer, or a Kubernetes\n"
    "                  CronJob, in DIR: exactly, or refused with the reason\n"
    "  --import        a crontab, or a systemd timer and its service, as a klumet.cfg\n"
    "                  on standard output, proven against the engine's own runs, or\n"
    "                  refused with the reason\n"
    "  --timer PHRASE  e.g. 'daily 03:00', 'every 15m', 'weekly mon,fri 07:30 window 1h'\n"
    "  --at TIME       a local time to seconds, or seconds to a local time\n"
    "  --help          this text\n"
    "  --version       the version\n";

namespace {

// The options both programs share; true when A was one of them.
bool Common(const std::string& A, COptions& O) {
    if (A == "--help" || A == "-h") return O.Action = COptions::Help, true;
    if (A == "--version") return O.Action = COptions::Version, true;
    return false;
}

COptions Mistake(std::string Why) {
    COptions O;
    O.Action = COptions::Bad;
    O.Error = std::move(Why);
    return O;
}

// An option that takes a value counts once: given again, the later value
// would silently win. True when Name was seen before; notes it otherwise.
bool SeenBefore(std::vector<std::string>& Seen, const std::string& Name) {
    if (std::find(Seen.begin(), Seen.end(), Name) != Seen.end()) return true;
    Seen.push_back(Name);
    return false;
}

COptions GivenTwice(const std::string& Name) {
    return Mistake(Name + " is given twice: give it once");
}

} // namespace

COptions ParseKlumetOptions(const std::vector<std::string>& Args) {
    COptions O;
    bool Run = false;
    for (size_t I = 0; I < Args.size(); ++I) {
        const std::string& A = Args[I];
        if (Common(A, O)) return O;
        if (A == "--run" || A.rfind("--run=", 0) == 0) {
            // One event at a time: a second --run would silently win.
            if (Run) return Mistake("--run is given twice: it runs one event");
            const bool Joined = A != "--run";
            if (Joined ? A.size() == 6 : I + 1 == Args.size() || Args[I + 1].empty())
                return Mistake("--run needs an event's name");
            O.RunName = Joined ? A.substr(6) : Args[++I];
            Run = true;
            continue;
        }
        if (A == "--metrics" || A.rfind("--metrics=", 0) == 0) {
            if (!O.Metrics.empty()) return GivenTwice("--metrics");
            if (A == "--metrics" && I + 1 < Args.size()) O.Metrics = Args[++I];
            if (A != "--metrics") O.Metrics = A.substr(10);
            if (O.Metrics.empty()) return Mistake("--metrics needs a file");
            continue;
        }
        if (A == "--reload") {
            O.Reload = true;
            continue;
        }
        if (A == "--log" || A == "--log=text")
            O.Log = true;
        else if (A == "--log=json")
            O.Log = O.Json = true;
        else if (A == "--no-watch")
            O.NoWatch = true;
        else if (!A.empty() && A[0] == '-')
            return Mistake("unknown option " + A);
        else
            return Mistake("klumet takes no file: it reads ./klumet.cfg (got " + A + ")");
    }
    // --run records nothing, so a metrics file would never be written.
    if (Run && !O.Metrics.empty()) return Mistake("--metrics goes with the loop, not with --run");
    return O;
}

COptions ParseCheckOptions(const std::vector<std::string>& Args) {
    COptions O;
    bool HaveFile = false;
    std::vector<std::string> Seen;
    for (size_t I = 0; I < Args.size(); ++I) {
        const std::string& A = Args[I];
        if (Common(A, O)) return O;
        if ((A == "--export" || A == "--import" || A == "--image" || A == "--timer" ||
             A == "--at") &&
            SeenBefore(Seen, A))
            return GivenTwice(A);
        if (A == "--export") {
            if (I + 2 >= Args.size() || Args[I + 1].empty() || Args[I + 2].empty())
                return Mistake("--export needs an engine (systemd or kubernetes) and a folder");
            O.Export = Args[++I];
            O.ExportDir = Args[++I];
            if (O.Export != "systemd" && O.Export != "kubernetes")
                return Mistake("--export: unknown engine " + O.Export + " (systemd or kubernetes)");
            continue;
        }
        if (A == "--import") {
            if (I + 1 == Args.size() || (Args[I + 1] != "crontab" && Args[I + 1] != "systemd"))
                return Mistake("--import needs what to import: crontab or systemd");
            O.Import = Args[++I];
            O.ImportFile = I + 1 < Args.size() && !Args[I + 1].empty() &&
                                   (Args[I + 1] == "-" || Args[I + 1][0] != '-')
                               ? Args[++I]
                               : "-";
            if (O.Import == "systemd" && (O.ImportFile == "-" || !O.ImportFile.ends_with(".timer")))
                return Mistake("--import systemd needs a timer unit, NAME.timer");
            continue;
        }
        if (A == "--image") {
            if (I + 1 == Args.size() || Args[I + 1].empty())
                return Mistake("--image needs a value");
            O.Image = Args[++I];
            continue;
        }
        if (A == "--status") {
            O.Status = true;
            continue;
        }
        if (A == "--check") {
            O.Check = true;
            continue;
        }
        if (A == "--timer" || A == "--at") {
            std::string& Value = A == "--timer" ? O.Timer : O.At;
            if (I + 1 == Args.size() || Args[I + 1].empty()) return Mistake(A + " needs a value");
            Value = Args[++I];
        } else if (A.size() > 1 && A[0] == '-') {
            return Mistake("unknown option " + A);
        } else if (HaveFile) {
            return Mistake("one file at most");
        } else {
            O.File = A, HaveFile = true;
        }
    }
    if (!O.Timer.empty() + !O.At.empty() + HaveFile > 1)
        return Mistake("give one of FILE, --timer and --at");
    if (O.Check && !O.Status) return Mistake("--check goes with --status");
    if (O.Status && (!O.Timer.empty() || !O.At.empty()))
        return Mistake("--status takes a file, not --timer or --at");
    if (!O.Export.empty() && (O.Status || !O.Timer.empty() || !O.At.empty()))
        return Mistake("--export takes a folder and a file, nothing else");
    if (!O.Import.empty() &&
        (HaveFile || O.Status || !O.Export.empty() || !O.Timer.empty() || !O.At.empty()))
        return Mistake("--import takes one crontab or timer, nothing else");
    if (O.Export == "kubernetes" && O.Image.empty())
        return Mistake("--export kubernetes needs --image IMAGE: the container the jobs run in");
    if (!O.Image.empty() && O.Export != "kubernetes")
        return Mistake("--image goes with --export kubernetes");
    return O;
}

std::string VersionText(const std::string& Program) {
    return Program + " " + KLUMET_VERSION + "\n";
}

int AnswerAtOnce(const COptions& Options, const std::string& Program, const char* Usage) {
    switch (Options.Action) {
    case COptions::Help:
        std::fputs(Usage, stdout);
        return 0;
    case COptions::Version:
        std::fputs(VersionText(Program).c_str(), stdout);
        return 0;
    case COptions::Bad:
        std::fprintf(stderr, "%s: %s\n%s", Program.c_str(), Options.Error.c_str(), Usage);
        return 2;
    case COptions::Run:
        break;
    }
    return -1;
}

} // namespace klumet
