#include "check/crontab_import.h"

#include "check/config_check.h"
#include "check/cron_entry.h"
#include "check/cron_rules.h"
#include "config/config.h"
#include "config/config_loader.h"
#include "host/posix_files.h"
#include "rules/clock.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>

namespace klumet {

namespace {

// A zone's offsets over the proof's span, looked up instead of asked for.
class CZoneTable : public CZone {
  public:
    CZoneTable(const CZone& Zone, int64_t From, int64_t To) {
        Parts.push_back({INT64_MIN, Zone.LocalAt(From) - From});
        for (int64_t J = Zone.NextJump(From, To); J != INT64_MAX; J = Zone.NextJump(J, To))
            Parts.push_back({J, Zone.LocalAt(J) - J});
    }
    int64_t LocalAt(int64_t Utc) const override { return Utc + Part(Utc).Offset; }
    int64_t NextJump(int64_t Utc, int64_t Limit) const override {
        const auto It = std::upper_bound(Parts.begin(), Parts.end(), Utc,
                                         [](int64_t U, const CPart& P) { return U < P.From; });
        return It != Parts.end() && It->From <= Limit ? It->From : INT64_MAX;
    }
    // The real moments at which the clock shows Local, in order: two in an
    // hour the clocks go back over.
    std::vector<int64_t> RealsOf(int64_t Local) const {
        std::vector<int64_t> Out;
        for (size_t I = 0; I < Parts.size(); ++I) {
            const int64_t Real = Local - Parts[I].Offset;
            const int64_t End = I + 1 < Parts.size() ? Parts[I + 1].From : INT64_MAX;
            if (Real >= Parts[I].From && Real < End) Out.push_back(Real);
        }
        std::sort(Out.begin(), Out.end());
        return Out;
    }
    // The jumps: their real moments, the local times before and after.
    struct CJump {
        int64_t Real, Before, After;
    };
    std::vector<CJump> Jumps() const {
        std::vector<CJump> Out;
        for (size_t I = 1; I < Parts.size(); ++I)
            Out.push_back({Parts[I].From, Parts[I].From + Parts[I - 1].Offset, Parts[I].From + Parts[I].Offset});
        return Out;
    }

  private:
    struct CPart {
        int64_t From, Offset;
    };
    std::vector<CPart> Parts;
    const CPart& Part(int64_t Utc) const {
        const auto It = std::upper_bound(Parts.begin(), Parts.end(), Utc,
                                         [](int64_t U, const CPart& P) { return U < P.From; });
        return *(It - 1);
    }
};

std::vector<CJumpSpan> SpansOf(const CZoneTable& Zone) {
    std::vector<CJumpSpan> Out;
    for (const auto& J : Zone.Jumps()) {
        const int64_t From = std::min(J.Before, J.After), To = std::max(J.Before, J.After);
        Out.push_back({static_cast<int32_t>(From % 86400), static_cast<int32_t>(From % 86400 + (To - From)),
                       J.After > J.Before});
    }
    return Out;
}

// A readable event name from the command: its program's file name without
// the folders and the extension, past assignments, "cd DIR &&" and the
// usual wrappers; run-parts by its folder.
std::string NameOf(const std::string& Command) {
    std::istringstream In(Command);
    std::vector<std::string> Words;
    for (std::string W; In >> W;) Words.push_back(W);
    static const std::set<std::string> Interpreters = {"sh", "bash", "dash", "python", "python3", "perl",
                                                       "php", "node", "ruby"};
    static const std::set<std::string> Wrappers = {"nice", "ionice", "nohup", "exec", "chronic", "env",
                                                   "sudo", "time", "command", "flock", "timeout"};
    size_t I = 0;
    while (I < Words.size()) {
        const std::string& W = Words[I];
        if (W == "cd" || W == "test" || W == "[") {
            while (I < Words.size() && Words[I] != "&&" && Words[I] != ";") ++I;
            ++I;
        } else if (W.find('=') != std::string::npos || (!W.empty() && W[0] == '-') || Wrappers.count(W) ||
                   (I > 0 && (Words[I - 1] == "flock" || Words[I - 1] == "timeout" || Words[I - 1] == "-u" ||
                              Words[I - 1] == "-n" || Words[I - 1] == "-c"))) {
            ++I;
        } else {
            break;
        }
    }
    std::string Word = I < Words.size() ? Words[I] : Words.empty() ? "job" : Words[0];
    if (Word == "run-parts" && I + 1 < Words.size()) Word = Words.back();
    if (Interpreters.count(Word) && I + 1 < Words.size() && Words[I + 1][0] != '-') Word = Words[I + 1];
    while (Word.size() > 1 && Word.back() == '/') Word.pop_back();
    Word = Word.substr(Word.rfind('/') == std::string::npos ? 0 : Word.rfind('/') + 1);
    for (const char* Extension : {".sh", ".py", ".pl", ".rb", ".php", ".js"})
        if (Word.size() > std::strlen(Extension) + 1 && Word.ends_with(Extension)) Word.erase(Word.size() - std::strlen(Extension));
    std::string Name;
    for (char C : Word)
        if (std::isalnum(static_cast<unsigned char>(C)) || C == '-' || C == '_' || C == '.') Name += C;
    if (Name.size() > 32) Name.resize(32);
    return Name.empty() ? "job" : Name;
}

std::string Unique(const std::string& Base, std::set<std::string>& Taken) {
    std::string Name = Base;
    for (int N = 2; Taken.count(Name); ++N) Name = Base + "-" + std::to_string(N);
    Taken.insert(Name);
    return Name;
}

std::string Hhmm(CSeparators Sep, int64_t Local) {
    return Timestamp(Sep, Clamp(Local)).substr(11, 5);
}

// What the clock does near Real, for a moment that differs there: empty
// when no jump is within three hours.
std::string JumpNear(const CZoneTable& Zone, int64_t Real, CSeparators Sep) {
    for (const auto& J : Zone.Jumps())
        if (Real > J.Real - 3 * 3600 && Real < J.Real + 3 * 3600)
            return std::string(J.After > J.Before ? "the clocks go forward" : "the clocks go back") + " from " +
                   Hhmm(Sep, J.Before) + " to " + Hhmm(Sep, J.After) + " that night";
    return {};
}

struct CProof {
    std::vector<std::string> Said; // what differs, or what a jump moved
    std::vector<CToldMoment> Told;
    std::string Outside; // the first difference away from the jumps
    size_t Runs = 0;
};

constexpr size_t MaxRuns = 4000000;

// The entry's runs by cron against klumet's runs of Section, in real order.
CProof Prove(const CCronEntry& Entry, const std::string& Section, const CZoneTable& Zone,
             const CImportSettings& Settings, size_t Line) {
    CProof P;
    const int32_t Horizon = static_cast<int32_t>(std::min<int64_t>(Settings.Years * 31556952LL, INT32_MAX / 2));
    CCheckSettings Check;
    Check.Zone = &Zone;
    Check.Utc = Settings.Utc;
    Check.Now = Clamp(Zone.LocalAt(Settings.Utc));
    Check.Sep = Settings.Sep;
    Check.Horizon = Horizon;
    Check.Runs = static_cast<int>(MaxRuns);
    CConfig Config = LoadConfig("cmdparams=-c\r\n\r\n" + Section);
    std::vector<std::vector<std::string>> Marks;
    const auto Listed = RunsOf(Config, Check, &Marks);
    std::vector<std::pair<int64_t, EpochSeconds>> Klumet;
    int64_t After = Settings.Utc;
    for (size_t I = 0; !Listed.empty() && I < Listed[0].size(); ++I) {
        // The runs come in real order; a repeated hour's second pass is marked.
        const std::vector<int64_t> Reals = Zone.RealsOf(Listed[0][I]);
        int64_t Real = Reals.empty() ? After : Reals.back();
        if (Marks[0][I].find("second time") == std::string::npos)
            for (int64_t R : Reals)
                if (R >= After) {
                    Real = R;
                    break;
                }
        Klumet.emplace_back(After = Real, Listed[0][I]);
    }
    std::vector<CCronRun> Cron = CronRuns(Entry, Zone, Settings.Utc, Settings.Utc + Horizon, MaxRuns);
    // Of cron's runs in one moment, klumet's is the minute's own.
    std::stable_sort(Cron.begin(), Cron.end(), [](const CCronRun& A, const CCronRun& B) {
        return A.Real != B.Real ? A.Real < B.Real : (A.Shaped >= 0) < (B.Shaped >= 0);
    });
    // Where a list was cut short, the other is compared only as far.
    int64_t Until = Settings.Utc + Horizon;
    if (Klumet.size() >= MaxRuns) Until = std::min(Until, Klumet.back().first);
    if (Cron.size() >= MaxRuns) Until = std::min(Until, Cron.back().Real);
    size_t K = 0, C = 0;
    const auto Tell = [&](int64_t Real, EpochSeconds Local, const std::string& What, bool Differs) {
        const std::string Near = JumpNear(Zone, Real, Settings.Sep);
        P.Told.push_back({Line, Local, Differs});
        if (Differs && Near.empty() && P.Outside.empty()) P.Outside = Timestamp(Settings.Sep, Local) + ": " + What;
        P.Said.push_back(Timestamp(Settings.Sep, Local) + ": " + What + (Near.empty() ? "" : " (" + Near + ")"));
    };
    while (K < Klumet.size() || C < Cron.size()) {
        const int64_t KReal = K < Klumet.size() ? Klumet[K].first : INT64_MAX;
        const int64_t CReal = C < Cron.size() ? Cron[C].Real : INT64_MAX;
        if (std::min(KReal, CReal) > Until) break;
        if (KReal == CReal) {
            if (Cron[C].Shaped >= 0)
                Tell(CReal, Cron[C].Local,
                     "the run for " + Hhmm(Settings.Sep, Cron[C].Shaped) +
                         ", which the clocks skip: cron makes it now, and so does klumet",
                     false);
            ++K, ++C, ++P.Runs;
        } else if (KReal < CReal) {
            Tell(KReal, Klumet[K].second, "klumet runs it, cron does not", true);
            ++K;
        } else {
            Tell(CReal, Cron[C].Local,
                 Cron[C].Shaped >= 0 ? "cron runs it for " + Hhmm(Settings.Sep, Cron[C].Shaped) +
                                           ", which the clocks skip; klumet does not"
                                     : "cron runs it, klumet does not",
                 true);
            ++C;
        }
    }
    return P;
}

// A variable line: what klumet does instead.
std::string WithoutVariable(const std::string& Name, const std::string& ZoneName) {
    if (Name == "SHELL")
        return "klumet runs every command through the interpreter COMSPEC names: start klumet with COMSPEC set to it";
    if (Name == "CRON_TZ" || Name == "TZ")
        return "klumet's file has no zone of its own: the rules follow the zone klumet runs in, and this import "
               "is for " + (ZoneName.empty() ? std::string("the local zone") : ZoneName);
    if (Name == "MAILTO" || Name == "MAILFROM")
        return "klumet mails nothing: a job's output goes to klumet's console or log";
    return "klumet's jobs get klumet's own environment, and the file sets none";
}

} // namespace

CImport ImportCrontab(const std::string& Text, const CImportSettings& Settings) {
    CImport Out;
    const int64_t Horizon = std::min<int64_t>(Settings.Years * 31556952LL, INT32_MAX / 2);
    const CZoneTable Zone(*Settings.Zone, Settings.Utc - 86400, Settings.Utc + Horizon + 86400);
    const std::vector<CJumpSpan> Spans = SpansOf(Zone);
    const EpochSeconds Now = Clamp(Zone.LocalAt(Settings.Utc));
    const std::string Until = Timestamp(Settings.Sep, Clamp(Zone.LocalAt(Settings.Utc + Horizon))).substr(0, 10);
    std::string Body, Owner;
    std::set<std::string> Names;
    size_t Exact = 0, Differing = 0, Refused = 0;
    const auto Say = [&](size_t Line, const std::string& What) {
        Out.Messages += Settings.Source + ":" + std::to_string(Line) + ": " + What + "\n";
    };
    std::istringstream In(Text);
    size_t LineNo = 0;
    for (std::string Line; std::getline(In, Line);) {
        ++LineNo;
        if (!Line.empty() && Line.back() == '\r') Line.pop_back();
        const CCronLine L = ReadCronLine(Line, Settings.System);
        if (L.Kind == CCronLine::Blank) continue;
        if (L.Kind == CCronLine::Comment) {
            Body += ";" + Line + "\r\n";
            continue;
        }
        const auto RefuseLine = [&](const std::string& Why) {
            Body += "; refused: " + Why + "\r\n; " + Line + "\r\n";
            Say(LineNo, "refused: " + Why);
            ++Refused;
            Out.Status = 1;
        };
        if (L.Kind == CCronLine::Refused) {
            RefuseLine(L.Reason);
            continue;
        }
        if (L.Kind == CCronLine::Variable) {
            const std::string Why = WithoutVariable(L.Name, Settings.ZoneName);
            Body += "; kept as a comment: " + Why + "\r\n; " + Line + "\r\n";
            Say(LineNo, "warning: " + L.Name + "= kept as a comment: " + Why);
            Out.Status = 1;
            continue;
        }
        const CCronEntry& E = L.Entry;
        if (Settings.System && Owner.empty()) Owner = E.User;
        if (Settings.System && E.User != Owner) {
            RefuseLine("it runs as " + E.User + ", and this file's lines run as " + Owner +
                       " (klumet runs a file's commands as the file's owner): import " + E.User +
                       "'s lines into a file of its own");
            continue;
        }
        if (Exact + Differing == CConfig::MaxEvents) {
            RefuseLine("klumet runs at most " + std::to_string(CConfig::MaxEvents) +
                       " events of one file: import the lines from here into a file of their own");
            continue;
        }
        const CCronRules Rules = RulesOf(E, Now, Spans);
        if (!Rules.Refused.empty()) {
            RefuseLine(Rules.Refused);
            continue;
        }
        const std::string Name = Unique(NameOf(E.Command), Names);
        std::string Section = "[" + Name + "]\r\ncommand=" + E.Command + "\r\npause=" + std::to_string(Rules.Pause) + "\r\n";
        for (const std::string& T : Rules.Timers) Section += "timer=" + T + "\r\n";
        const CProof P = Prove(E, Section, Zone, Settings, LineNo);
        if (!P.Outside.empty()) {
            RefuseLine("klumet's runs of its rules differ from cron's at " + P.Outside);
            Names.erase(Name);
            continue;
        }
        Out.Told.insert(Out.Told.end(), P.Told.begin(), P.Told.end());
        Body += "; " + Line + "\r\n";
        bool Differs = false;
        for (size_t I = 0; I < P.Said.size(); ++I) {
            Differs = Differs || P.Told[I].Differs;
            Body += std::string(P.Told[I].Differs ? "; differs: " : "; note: ") + P.Said[I] + "\r\n";
            Say(LineNo, "[" + Name + "]: " + (P.Told[I].Differs ? "" : "note: ") + P.Said[I]);
        }
        Body += Section + "\r\n";
        ++(Differs ? Differing : Exact);
        if (Differs) Out.Status = 1;
    }
    std::string Head = "; imported from " + Settings.Source + " by klumet-check --import crontab, for the zone " +
                       (Settings.ZoneName.empty() ? std::string("of this machine") : Settings.ZoneName) +
                       "\r\n; run klumet with COMSPEC=/bin/sh, the shell cron runs each command with\r\n";
    if (!Owner.empty())
        Head += "; the lines run as " + Owner + ": klumet, run as root, runs a file's commands as the file's "
                "owner, so this file must belong to " + Owner + "\r\n";
    Out.File = Head + "cmdparams=-c\r\ncfgcheck=60\r\n\r\n" + Body;
    Out.Messages += Settings.Source + ": " + std::to_string(Exact) + (Exact == 1 ? " line" : " lines") +
                    " imported exactly, " + std::to_string(Differing) + " differing at changes of the clocks, " +
                    std::to_string(Refused) + " refused; proven against cron's runs up to " + Until + "\n";
    return Out;
}

int ImportCrontabFile(const std::string& Path, CImportSettings Settings) {
    std::string Text;
    if (Path == "-") {
        char Buffer[65536];
        for (size_t N; (N = std::fread(Buffer, 1, sizeof Buffer, stdin)) > 0;) Text.append(Buffer, N);
        Settings.Source = "-";
    } else {
        const CReadResult File = CPosixFiles().Read(Path);
        if (!File.Ok()) {
            std::fprintf(stderr, "klumet-check: cannot read %s: %s\n", Path.c_str(), File.Error.c_str());
            return 2;
        }
        Text = File.Text;
        Settings.Source = Path;
        // cron's own tables name the user each line runs as.
        Settings.System = Path == "/etc/crontab" || Path.rfind("/etc/cron.d/", 0) == 0;
    }
    const CImport Done = ImportCrontab(Text, Settings);
    std::fwrite(Done.File.data(), 1, Done.File.size(), stdout);
    std::fflush(stdout);
    std::fwrite(Done.Messages.data(), 1, Done.Messages.size(), stderr);
    return Done.Status;
}

} // namespace klumet
