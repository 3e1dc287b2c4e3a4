#include "check/crontab_import.h"

#include "check/import_proof.h"
#include "config/config.h"
#include "config/config_format.h"
#include "config/config_loader.h"
#include "host/posix_files.h"
#include "rules/clock.h"
#include "rules/zone_rules.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>

namespace klumet {

namespace {

// A readable event name from the command: its program's file name without
// the folders and the extension, past assignments, "cd DIR &&" and the
// usual wrappers; run-parts by its folder.
std::string NameOf(const std::string& Command) {
    std::istringstream In(Command);
    std::vector<std::string> Words;
    for (std::string W; In >> W;) Words.push_back(W);
    static const std::set<std::string> Interpreters = {"sh",   "bash", "dash", "python", "python3",
                                                       "perl", "php",  "node", "ruby"};
    static const std::set<std::string> Wrappers = {
        "nice", "ionice",  "nohup", "exec",    "chronic", "env", "sudo",
        "time", "command", "flock", "timeout", "{",       "("};
    size_t I = 0;
    while (I < Words.size()) {
        const std::string& W = Words[I];
        if (W == "cd" || W == "test" || W == "[") {
            while (I < Words.size() && Words[I] != "&&" && Words[I] != "||" && Words[I] != ";") ++I;
            ++I;
        } else if (W.find('=') != std::string::npos || (!W.empty() && W[0] == '-') ||
                   Wrappers.count(W) ||
                   (I > 0 &&
                    (Words[I - 1] == "flock" || Words[I - 1] == "timeout" || Words[I - 1] == "-u" ||
                     Words[I - 1] == "-n" || Words[I - 1] == "-c"))) {
            ++I;
        } else {
            break;
        }
    }
    std::string Word = I < Words.size() ? Words[I] : Words.empty() ? "job" : Words[0];
    if (Word == "run-parts")
        for (size_t F = I + 1; F < Words.size(); ++F)
            if (Words[F][0] != '-') {
                Word = Words[F];
                break;
            }
    while (Word.size() > 1 && (Word.back() == ';' || Word.back() == ')')) Word.pop_back();
    if (Interpreters.count(Word) && I + 1 < Words.size() && Words[I + 1][0] != '-')
        Word = Words[I + 1];
    while (Word.size() > 1 && Word.back() == '/') Word.pop_back();
    Word = Word.substr(Word.rfind('/') == std::string::npos ? 0 : Word.rfind('/') + 1);
    for (const char* Extension : {".sh", ".py", ".pl", ".rb", ".php", ".js"})
        if (Word.size() > std::strlen(Extension) + 1 && Word.ends_with(Extension))
            Word.erase(Word.size() - std::strlen(Extension));
    std::string Name;
    for (char C : Word)
        if (std::isalnum(static_cast<unsigned char>(C)) || C == '-' || C == '_' || C == '.')
            Name += C;
    if (Name.size() > 32) Name.resize(32);
    return Name.empty() ? "job" : Name;
}

// A variable line that klumet has no equivalent of: what it does instead;
// empty for the others, which the jobs get in their environment, as cron
// gives them (TZ, which cron's schedule does not follow, an empty MAILTO,
// which mails nothing, as klumet does, and SHELL=/bin/sh among them).
std::string WithoutVariable(const std::string& Name, const std::string& Value,
                            const std::string& ZoneName) {
    if (!IsVariableName(Name))
        return "klumet's environment= takes a name of letters, digits and _ only, not beginning "
               "with a digit";
    if (Name == "SHELL" && Value != "/bin/sh") // the shell the file's head names
        return "klumet runs every command through the interpreter COMSPEC names: start klumet with "
               "COMSPEC set to it";
    if (Name == "CRON_TZ")
        return "the rules follow " + (ZoneName.empty() ? std::string("the local zone") : ZoneName);
    if ((Name == "MAILTO" && !Value.empty()) || Name == "MAILFROM")
        return "klumet mails nothing: a job's output goes to klumet's console or log (on-failure= "
               "runs a "
               "command of yours after a failed run)";
    return {};
}

// NAME=value as environment= reads an item: in double quotes, with a
// backslash before a quote or a backslash, where it holds either or a blank.
std::string Item(const std::string& Name, const std::string& Value) {
    const std::string Text = Name + "=" + Value;
    if (Text.find_first_of(" \t\"\\") == std::string::npos) return Text;
    std::string Out = "\"";
    for (char C : Text) Out += C == '"' || C == '\\' ? std::string("\\") + C : std::string(1, C);
    return Out + "\"";
}

// How many of the moments a proof tells are runs that differ from the engine's.
size_t Differences(const CProof& P) {
    return static_cast<size_t>(std::count_if(P.Told.begin(), P.Told.end(),
                                             [](const CToldMoment& M) { return M.Differs; }));
}

} // namespace

// The zone the lines' schedules count in, over the proof's span.
struct CLinesZone {
    CLinesZone(const CZone& Of, std::string Named, const CImportSettings& Settings)
        : Name(std::move(Named)),
          Table(Of, Settings.Utc - 86400, Settings.Utc + ProofSpan(Settings) + 86400),
          Spans(SpansOf(Table)), Now(Clamp(Table.LocalAt(Settings.Utc))) {}
    std::string Name; // CRON_TZ's; empty: klumet's own
    CZoneTable Table;
    std::vector<CJumpSpan> Spans;
    EpochSeconds Now;
};

CImport ImportCrontab(const std::string& Text, const CImportSettings& Settings) {
    CImport Out;
    const int64_t Horizon = ProofSpan(Settings);
    const CLinesZone Local(*Settings.Zone, {}, Settings);
    std::unique_ptr<CLinesZone> Named;    // after a CRON_TZ= of another zone
    const CZoneTable& Zone = Local.Table; // for the span the proof covers
    const std::string Until =
        Timestamp(Settings.Sep, Clamp(Zone.LocalAt(Settings.Utc + Horizon))).substr(0, 10);
    std::string Body, Owner;
    std::set<std::string> Names;
    std::vector<std::pair<std::string, std::string>> Variables; // in effect, in order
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
        // klumet's file ends a line at a CR and its text at a Ctrl-Z: the
        // copies show them, and no key can hold them.
        const bool Unwritable = !Writable(Line);
        if (Unwritable) Line = Visible(Line);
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
        if (Unwritable) {
            RefuseLine(
                "a CR or a Ctrl-Z inside the line (shown as ^M, ^Z): klumet's file would end "
                "the line, or the whole file, there");
            continue;
        }
        if (L.Kind == CCronLine::Variable && L.Name == "CRON_TZ" && Settings.Zones != nullptr) {
            // The lines after it count their schedule in that zone, as tz=.
            CZoneData Data;
            std::string Why;
            std::unique_ptr<CZone> Read;
            if (L.Value.empty()) {
                Named.reset();
            } else if (Settings.Zones->Read(L.Value, Data, Why) &&
                       (Read = MakeZone(std::move(Data), Why)) != nullptr) {
                Named = std::make_unique<CLinesZone>(*Read, L.Value, Settings);
            } else {
                const std::string Was = Named ? Named->Name : Settings.ZoneName;
                Why = "no zone " + L.Value + " (" + Why + "): the lines below stay in " +
                      (Was.empty() ? std::string("the local zone") : Was);
                Body += "; kept as a comment: " + Why + "\r\n; " + Line + "\r\n";
                Say(LineNo, "warning: CRON_TZ= kept as a comment: " + Why);
                Out.Status = 1;
                continue;
            }
            Body += "; " + Line + " (the tz= of the events below)\r\n";
            continue;
        }
        const CLinesZone& Here = Named ? *Named : Local;
        if (L.Kind == CCronLine::Variable) {
            const std::string Why =
                WithoutVariable(L.Name, L.Value, Here.Name.empty() ? Settings.ZoneName : Here.Name);
            if (Why.empty()) {
                // The lines after it get it, as cron gives it to them.
                std::erase_if(Variables, [&](const auto& V) { return V.first == L.Name; });
                Variables.emplace_back(L.Name, L.Value);
                Body += "; " + Line + " (the environment= of the events below)\r\n";
                continue;
            }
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
        const CCronRules Rules = RulesOf(E, Here.Now, Here.Spans);
        if (!Rules.Refused.empty()) {
            RefuseLine(Rules.Refused);
            continue;
        }
        const std::string Name = Unique(NameOf(E.Command), Names);
        const auto SectionWith = [&](int32_t Pause) {
            std::string S = "[" + Name + "]\r\ncommand=" + E.Command +
                            "\r\npause=" + std::to_string(Pause) + "\r\n";
            if (!Variables.empty()) {
                S += "environment=";
                for (const auto& [Key, Value] : Variables)
                    S += Item(Key, Value) + (&Key == &Variables.back().first ? "" : " ");
                S += "\r\n";
            }
            if (!Here.Name.empty()) S += "tz=" + Here.Name + "\r\n";
            for (const std::string& T : Rules.Timers) S += "timer=" + T + "\r\n";
            return S;
        };
        const std::vector<CCronRun> Theirs =
            CronRuns(E, Here.Table, Settings.Utc, Settings.Utc + ProofSpan(Settings), MaxProofRuns);
        std::string Section = SectionWith(Rules.Pause);
        CProof P = Prove(Theirs, "cron", Section, Here.Table, Settings, LineNo);
        // klumet runs a start of the calendar once in a repeated hour by
        // itself: the pause stays only where the proof finds a run it holds back.
        if (Rules.Pause > 0) {
            std::string Bare = SectionWith(0);
            CProof Q = Prove(Theirs, "cron", Bare, Here.Table, Settings, LineNo);
            if (Q.Outside.empty() && Differences(Q) <= Differences(P))
                Section = std::move(Bare), P = std::move(Q);
        }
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
            Body +=
                std::string(P.Told[I].Differs ? "; differs: " : "; note: ") + P.Said[I] + "\r\n";
            Say(LineNo, "[" + Name + "]: " + (P.Told[I].Differs ? "" : "note: ") + P.Said[I]);
        }
        Body += Section + "\r\n";
        ++(Differs ? Differing : Exact);
        if (Differs) Out.Status = 1;
    }
    Out.File = HeadOf(Settings, "crontab", Owner, "the lines run as", Exact + Differing) + Body;
    Out.Messages += Settings.Source + ": " + std::to_string(Exact) +
                    (Exact == 1 ? " line" : " lines") + " imported exactly, " +
                    std::to_string(Differing) + " differing at changes of the clocks, " +
                    std::to_string(Refused) + " refused; proven against cron's runs up to " +
                    Until + "\n";
    return Out;
}

int ImportCrontabFile(const std::string& Path, CImportSettings Settings) {
    std::string Text;
    if (Path == "-") {
        char Buffer[65536];
        for (size_t N; (N = std::fread(Buffer, 1, sizeof Buffer, stdin)) > 0;)
            Text.append(Buffer, N);
        Settings.Source.assign(1, '-'); // not = "-": GCC 12 at -O3 warns falsely
    } else {
        const CReadResult File = CPosixFiles().Read(Path);
        if (!File.Ok()) {
            std::fprintf(stderr, "klumet-check: cannot read %s: %s\n", Path.c_str(),
                         File.Error.c_str());
            return 2;
        }
        Text = File.Text;
        Settings.Source = Path;
        // cron's own tables name the user each line runs as.
        Settings.System = Path == "/etc/crontab" || Path.rfind("/etc/cron.d/", 0) == 0;
    }
    return Emit(ImportCrontab(Text, Settings));
}

} // namespace klumet
