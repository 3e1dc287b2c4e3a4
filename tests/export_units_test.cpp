// The exported units and CronJobs read back as systemd and Kubernetes read
// them: hostile names, folders, commands and interpreters give exactly
// klumet's argv and folder or a refusal with its reason; Persistent= at the
// boundaries of each kind; once rules under every pause.
#include "check/export_units.h"
#include "fakes.h"
#include "jobs/job_starter.h"
#include "rules/time_base.h"

#include <cctype>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <set>
#include <tuple>

namespace klumet {
namespace {

// Exports small configurations through ExportSchedule and reads the files back with its own
// parsers, so the checks compare what a job would receive and not just how a file is spelled.
// EventText writes a configuration, Export or ExportInZones runs it with the settings of
// SettingsFor, and JobOf uses ReadUnit, Words and Specifiers to get back the argv, folder and
// variables. KubernetesExpanded does the like for the dollars in a CronJob. A refusal shows in
// Status, in the missing file and in the text of Said. Now fixes which windows are past, open or
// ahead.
const EpochSeconds Now = EncodeSeconds(2027, 3, 2, 10, 0, 0); // a Tuesday

// A unit file as systemd reads it: comments, sections, lines joined at a
// trailing backslash, values stripped of blanks. Each key's values in order.
using CUnit = std::map<std::string, std::vector<std::string>>; // "Section.Key"

// Goes through the text line by line and files each assignment under the section last seen.
// Returns nullopt with Fault set at the first line that is neither a comment, a section nor an
// assignment, so stray text that a name or folder pushed onto a line of its own does not pass
// unnoticed.
std::optional<CUnit> ReadUnit(const std::string& Text, std::string& Fault) {
    CUnit Unit;
    std::string Section, Pending;
    size_t From = 0;
    while (From < Text.size()) {
        size_t End = Text.find('\n', From);
        if (End == std::string::npos) End = Text.size();
        // Text held over from a line ending in a backslash goes in front, so the joined line is
        // judged as a whole: a key swallowed by the line before it shows up inside that line's
        // value and not as a key.
        std::string Line = Pending + Text.substr(From, End - From);
        From = End + 1;
        // Cleared before the checks below, since each of them may leave the loop body early and
        // the old text would otherwise be put in front of one more line.
        Pending.clear();
        if (Line.empty() || Line[0] == '#' || Line[0] == ';') continue;
        // Tested before the trailing blanks go, so only a backslash that is the very last byte
        // joins lines. It turns into a blank: "a\" followed by "b" reads as "a b".
        if (Line.back() == '\\') {
            Line.back() = ' ';
            Pending = Line;
            continue;
        }
        while (!Line.empty() && (Line.back() == ' ' || Line.back() == '\t')) Line.pop_back();
        if (Line.front() == '[') {
            Section = Line.substr(1, Line.size() - 2);
            continue;
        }
        // Splits at the first "=", so that Environment=A=1 has the key Environment and the value
        // A=1.
        const size_t Eq = Line.find('=');
        if (Eq == std::string::npos || Section.empty()) {
            Fault = "not an assignment: " + Line;
            return std::nullopt;
        }
        // Values are appended and not overwritten, which lets JobOf notice a key that was written
        // twice.
        Unit[Section + "." + Line.substr(0, Eq)].push_back(Line.substr(Eq + 1));
    }
    return Unit;
}

// "%%" to "%"; any other specifier is a fault.
bool Specifiers(std::string& Word) {
    // The result is collected apart and assigned at the end, so Word keeps its old text when a
    // fault is found and can still be shown in the message.
    std::string Out;
    for (size_t I = 0; I < Word.size(); ++I) {
        if (Word[I] != '%') {
            Out += Word[I];
            continue;
        }
        // A "%" at the end of the word is a fault as well as one before another character: "100%%"
        // gives "100%", while "100%" and "%n" return false.
        if (I + 1 >= Word.size() || Word[I + 1] != '%') return false;
        Out += '%', ++I;
    }
    Word = Out;
    return true;
}

// The words of a command line or an Environment= value: quoted or bare,
// with the C escapes systemd unescapes.
std::optional<std::vector<std::string>> Words(const std::string& Value) {
    // Splits at blanks outside quotes and resolves escapes on the way. Quotes may open and close
    // in the middle of a word, so a"b c"d is the one word ab cd, and an empty pair of quotes still
    // gives an empty word. Returns nullopt for an unclosed quote, a backslash at the end or an
    // unknown escape, so that a doubtful line fails a test and is not read in some lenient way.
    std::vector<std::string> Out;
    size_t I = 0;
    // Setting bit 0x20 turns an upper-case letter into its lower-case form, so "F" and "f" both
    // give 15.
    const auto Hex = [](char C) {
        return std::isdigit(static_cast<unsigned char>(C)) ? C - '0' : (C | 0x20) - 'a' + 10;
    };
    while (true) {
        while (I < Value.size() && Value[I] == ' ') ++I;
        if (I >= Value.size()) return Out;
        std::string W;
        char Quote = 0;
        for (; I < Value.size(); ++I) {
            const char C = Value[I];
            if (Quote == 0 && C == ' ') break;
            // Inside one kind of quote the other kind is an ordinary character and is kept; the
            // quote that opened the stretch closes it and is dropped.
            if (C == '"' || C == '\'') {
                if (Quote == 0)
                    Quote = C;
                else if (Quote == C)
                    Quote = 0;
                else
                    W += C;
                continue;
            }
            if (C != '\\') {
                W += C;
                continue;
            }
            // Steps onto the character after the backslash. Escapes are read alike in bare and
            // quoted text, and an escaped quote neither opens nor closes anything.
            if (++I >= Value.size()) return std::nullopt;
            const char E = Value[I];
            // Two hex digits make one byte: \x41 is 4 * 16 + 1 = 65, the letter A. The index moves
            // over both digits, and the loop's own step then leaves the escape.
            if (E == 'x' && I + 2 < Value.size()) {
                W += static_cast<char>(Hex(Value[I + 1]) * 16 + Hex(Value[I + 2]));
                I += 2;
            } else if (E == 'n') {
                W += '\n';
            } else if (E == 't') {
                W += '\t';
            } else if (E == '\\' || E == '"' || E == '\'') {
                W += E;
            } else {
                return std::nullopt; // an escape this reader does not know
            }
        }
        // The text ran out inside a quote, so where the word ends is not known.
        if (Quote != 0) return std::nullopt;
        Out.push_back(W);
    }
}

// What the job gets from the service: its argv (specifiers, and "$$" as
// systemd's variables give it at the start), folder and COMSPEC.
struct CJob {
    std::vector<std::string> Argv;
    std::string Folder, Comspec;
    std::vector<std::string> Variables; // after COMSPEC
};

// Undoes the layers in the order they apply: lines and keys first, then quoting and escapes, then
// "$$", then "%%". Fault must be empty on entry, because some faults are only recorded on the way
// and the check at the end turns down the unit if Fault holds anything at all.
std::optional<CJob> JobOf(const std::string& Service, std::string& Fault) {
    const auto Unit = ReadUnit(Service, Fault);
    if (!Unit) return std::nullopt;
    // Acts as an allowed list. If the name with a line feed and ExecStartPre= reached the unit
    // unescaped, that key would be read here and refused, although the rest of the unit would be
    // in order.
    const std::set<std::string> Known = {"Unit.Description",         "Service.Type",
                                         "Service.WorkingDirectory", "Service.Environment",
                                         "Service.ExecStart",        "Service.TimeoutStartSec",
                                         "Service.TimeoutStopSec",   "Service.KillMode"};
    for (const auto& [Key, Values] : *Unit) {
        if (!Known.count(Key) || Values.size() != 1) {
            Fault = "a key the export does not write, or twice: " + Key;
            return std::nullopt;
        }
        // ReadUnit has already split at line feeds, so what can be left here is a raw tab,
        // carriage return or the like; the export has to write those as escapes.
        for (const char C : Values[0])
            if (static_cast<unsigned char>(C) < 0x20) {
                Fault = "a control character in " + Key;
                return std::nullopt;
            }
    }
    CJob Job;
    // Taken as the whole value and not through Words: quotes, blanks and backslashes in a folder
    // stand for themselves and only "%%" is undone. at() throws when the key is missing, which
    // gtest reports as a failed test.
    Job.Folder = Unit->at("Service.WorkingDirectory")[0];
    auto Exec = Words(Unit->at("Service.ExecStart")[0]);
    auto Env = Words(Unit->at("Service.Environment")[0]);
    if (!Exec || !Env || Env->empty() || !Specifiers(Job.Folder)) {
        Fault = "words systemd does not read so";
        return std::nullopt;
    }
    // A "$" counts only when doubled. "$$HOME" gives the job the text $HOME, whereas a single "$"
    // would be replaced from the environment before the job starts, so it ends the reading with a
    // fault.
    for (std::string& W : *Exec) {
        std::string Out;
        for (size_t I = 0; I < W.size(); ++I) {
            if (W[I] != '$') {
                Out += W[I];
            } else if (I + 1 < W.size() && W[I + 1] == '$') {
                Out += '$', ++I;
            } else {
                Fault = "a variable systemd would replace in " + W;
                return std::nullopt;
            }
        }
        // Runs after the dollars are undone. A failure is only noted here, and the loop goes on to
        // the next word.
        if (!Specifiers(Out)) Fault = "a specifier in " + Out;
        Job.Argv.push_back(Out);
    }
    // The export puts COMSPEC first in Environment=, ahead of the variables of the file and the
    // event.
    std::string Assignment = (*Env)[0];
    if (!Specifiers(Assignment) || !Assignment.starts_with("COMSPEC="))
        Fault = "Environment=" + Assignment;
    // 8 is the length of "COMSPEC=".
    Job.Comspec = Assignment.substr(8);
    Job.Variables.assign(Env->begin() + 1, Env->end());
    if (!Fault.empty()) return std::nullopt;
    return Job;
}

// What one run of ExportSchedule gave back: its status, the files and the messages.
struct CExported {
    int Status = 0;
    std::vector<CExportFile> Files;
    std::string Said;
    // The pointer leads into Files, so it holds only as long as this object does. It is null when
    // no file has that name, which is how the tests see that an event was not exported.
    const CExportFile* File(const std::string& Name) const {
        for (const CExportFile& F : Files)
            if (F.Name == Name) return &F;
        return nullptr;
    }
};

// The settings of every export here, at Now, klumet's own zone named ZoneName.
CExportSettings SettingsFor(EEngine Engine, const std::string& ZoneName,
                            const std::string& Folder = "/srv/jobs",
                            const std::string& Comspec = "/bin/sh") {
    CExportSettings S;
    S.Engine = Engine;
    S.Folder = Folder;
    S.Comspec = Comspec;
    S.ZoneName = ZoneName;
    S.Image = "debian:12";
    // Judging at the fixed Now and not at the machine's clock keeps open windows and first starts
    // the same on each run of the tests.
    S.Check.Now = Now;
    return S;
}

// The name klumet.cfg is what the messages begin with, as in "klumet.cfg:7: [a/b]: ...", so the
// expected texts depend on it.
CExported ExportWith(const std::string& Text, const CExportSettings& S) {
    CExported Out;
    Out.Status = ExportSchedule("klumet.cfg", Text, S, Out.Files, Out.Said);
    return Out;
}

CExported Export(const std::string& Text, EEngine Engine = EEngine::Systemd,
                 const std::string& Folder = "/srv/jobs", const std::string& Comspec = "/bin/sh") {
    // Etc/UTC names klumet's own zone, which is why the expected OnCalendar= lines of events
    // without a tz= end in it.
    return ExportWith(Text, SettingsFor(Engine, "Etc/UTC", Folder, Comspec));
}

// A file of one event: its header's name, command, pause and timer.
std::string EventText(const std::string& Name, const std::string& Command,
                      const std::string& Timer = "1803952800,600,periodical,86400",
                      const std::string& More = "") {
    return "cmdparams=-c\r\n\r\n[" + Name + "]\r\ncommand=" + Command + "\r\n" + More +
           "timer=" + Timer + "\r\n";
}

TEST(ExportUnits, HostileNamesFoldersAndCommandsGiveKlumetsArgvAndFolderOrAreRefused) {
    // Long enough to pass the limit on unit names: "klumet-" has 7 bytes, the name 300 and
    // ".service" 8, together 315.
    const std::string Long(300, 'n');
    struct CCase {
        const char* What;
        std::string Name, Command, Folder, Comspec;
        const char* Refused; // empty: exported
    };
    // A control character in a command is exported while the same one in a folder is refused.
    // ExecStart= has quotes and escapes to carry it, but WorkingDirectory= is taken as it stands.
    // COMSPEC is stricter than the other words because it is the executable's name, where a quote,
    // a backslash or a dollar cannot be written, though a blank and "%" can.
    const CCase Cases[] = {
        {"a name with LF that writes unit text",
         "nightly\n[Service]\nExecStartPre=/bin/touch PWNED\n", "echo x", "/srv/jobs", "/bin/sh",
         ""},
        {"a name with a tab, quotes, % and $", "t\tq\"'%$HOME", "echo x", "/srv/jobs", "/bin/sh",
         ""},
        {"a name ending in \\", "back\\", "echo x", "/srv/jobs", "/bin/sh", ""},
        {"a name of 300 bytes", Long, "echo x", "/srv/jobs", "/bin/sh",
         "its name gives a unit name of 315 bytes, and systemd takes 255 at most"},
        {"a command with LF, tab, quotes, \\ at the end", "c",
         "printf '%s\\n' \"a\tb\"\necho $HOME $$ \\", "/srv/jobs", "/bin/sh", ""},
        {"a command of bytes that are not UTF-8", "b", "echo \xff\xfe", "/srv/jobs", "/bin/sh", ""},
        {"a command with a systemd specifier and a variable", "s", "echo %n ${USER} $1",
         "/srv/jobs", "/bin/sh", ""},
        {"a folder with %, $, quotes, a blank and UTF-8", "f", "pwd",
         "/srv/100% \"sure\" $x \xc3\xa9t\xc3\xa9", "/bin/sh", ""},
        {"a folder with a backslash inside", "g", "pwd", "/srv/a\\b", "/bin/sh", ""},
        {"a folder with LF that writes unit text", "h", "pwd", "/srv/nl\nWorkingDirectory=/etc",
         "/bin/sh",
         "its folder /srv/nl\\x0aWorkingDirectory=/etc holds the control character \\x0a, "
         "which a unit cannot say"},
        {"a folder with CR", "i", "pwd", "/srv/cr\rx", "/bin/sh",
         "holds the control character \\x0d"},
        {"a folder with a tab", "j", "pwd", "/srv/t\tx", "/bin/sh",
         "holds the control character \\x09"},
        {"a folder ending in \\", "k", "pwd", "/srv/end\\", "/bin/sh",
         "its folder /srv/end\\x5c ends in \\, which would join the unit's next line to it"},
        {"a folder ending in a blank", "l", "pwd", "/srv/end ", "/bin/sh",
         "ends in a blank, which systemd drops"},
        {"a folder that is not UTF-8", "m", "pwd", "/srv/\xff", "/bin/sh",
         "is not UTF-8, and systemd takes no other"},
        {"a COMSPEC with a blank and %", "n", "echo x", "/srv/jobs", "/opt/my shell/sh%1", ""},
        {"a COMSPEC with a quote", "o", "echo x", "/srv/jobs", "/bin/s\"h",
         "COMSPEC /bin/s\"h holds \", which systemd refuses in an executable's name"},
        {"a COMSPEC with \\", "p", "echo x", "/srv/jobs", "/bin/s\\h",
         "holds \\, which systemd refuses"},
        {"a COMSPEC with $", "q", "echo x", "/srv/jobs", "/bin/s$h",
         "holds $, which systemd reads as a variable in the job's argv[0]"},
        {"a COMSPEC looked up in PATH", "r", "echo x", "/srv/jobs", "sh",
         "COMSPEC sh is no absolute path: klumet looks it up in PATH, systemd in its own"},
        {"a COMSPEC not a plain path", "u", "echo x", "/srv/jobs", "/bin//sh",
         "is not a plain path (//)"},
        {"a COMSPEC with LF", "v", "echo x", "/srv/jobs", "/bin/sh\n",
         "holds the control character \\x0a"},
    };
    for (const CCase& C : Cases) {
        const CExported E =
            Export(EventText(C.Name, C.Command), EEngine::Systemd, C.Folder, C.Comspec);
        // Works out the expected unit name on its own: letters, digits, "." and "-" stay, and any
        // other byte turns into one "_". The name with a tab, quotes, "%" and "$" becomes
        // klumet-t_q____HOME.
        std::string Unit = "klumet-";
        for (const char Ch : C.Name)
            Unit +=
                std::isalnum(static_cast<unsigned char>(Ch)) || Ch == '.' || Ch == '-' ? Ch : '_';
        // A refused event has to leave no file at all and give the status 1, and Refused may be
        // any part of the message.
        if (*C.Refused != '\0') {
            EXPECT_EQ(E.Status, 1) << C.What;
            EXPECT_TRUE(E.Files.empty()) << C.What;
            EXPECT_NE(E.Said.find(C.Refused), std::string::npos) << C.What << "\n" << E.Said;
            EXPECT_NE(E.Said.find("; not exported\n"), std::string::npos) << C.What;
            // The first line feed must also be the last character. A folder holding one must
            // therefore appear escaped, as \x0a, or the message would break into two lines.
            EXPECT_EQ(E.Said.find('\n'), E.Said.size() - 1) << C.What << ": one line\n" << E.Said;
            continue;
        }
        // ASSERT and not EXPECT, since the lines below use the files through pointers that would
        // be null after a failure.
        ASSERT_EQ(E.Status, 0) << C.What << "\n" << E.Said;
        const CExportFile* Service = E.File(Unit + ".service");
        const CExportFile* Timer = E.File(Unit + ".timer");
        ASSERT_TRUE(Service != nullptr && Timer != nullptr) << C.What << ": " << Unit;
        std::string Fault;
        const auto Job = JobOf(Service->Text, Fault);
        ASSERT_TRUE(Job.has_value()) << C.What << ": " << Fault << "\n" << Service->Text;
        // The expected argv comes from InterpreterArgs with the same "-c" that EventText writes as
        // cmdparams, with COMSPEC in front as argv[0], so the unit is held against klumet's own
        // way of building the arguments and not against a copy of it.
        std::vector<std::string> Argv = {C.Comspec};
        for (const std::string& A : InterpreterArgs("-c", C.Command)) Argv.push_back(A);
        EXPECT_EQ(Job->Argv, Argv) << C.What << "\n" << Service->Text;
        EXPECT_EQ(Job->Folder, C.Folder) << C.What;
        EXPECT_EQ(Job->Comspec, C.Comspec) << C.What;
        const auto TimerUnit = ReadUnit(Timer->Text, Fault);
        ASSERT_TRUE(TimerUnit.has_value()) << Fault;
        for (const char* Key : {"Unit.Description", "Timer.OnCalendar", "Timer.AccuracySec",
                                "Timer.Persistent", "Timer.Unit", "Install.WantedBy"})
            EXPECT_EQ(TimerUnit->count(Key), 1u) << C.What << ": " << Key << "\n" << Timer->Text;
        // With the six keys above all present, a size of 6 means nothing else got into the timer.
        // A name whose line feed broke out of Description= would add a key of its own.
        EXPECT_EQ(TimerUnit->size(), 6u) << C.What << "\n" << Timer->Text;
        EXPECT_EQ(TimerUnit->at("Timer.Unit")[0], Unit + ".service");
        // What klumet-check says names the event on one line.
        EXPECT_EQ(E.Said.find("PWNED\n"), std::string::npos) << E.Said;
    }
}

// A job's folder and variables, read back as systemd reads them, and in the
// CronJob; a relative folder has no place in a container.
TEST(ExportUnits, AJobsFolderAndVariablesGoIntoItsUnit) {
    // The file sets G and A, the event sets A twice and B in quotes, so both the merging of the
    // two levels and the splitting at blanks are put to the test.
    const std::string Text = "cmdparams=-c\r\nenvironment=G=g A=0\r\n\r\n[p]\r\ncommand=x\r\n"
                             "folder=sub dir\r\nenvironment=A=1 \"B=two words $HOME\" A=2\r\n"
                             "timer=1803952800,600,periodical,86400\r\n";
    const CExported E = Export(Text);
    ASSERT_EQ(E.Status, 0) << E.Said;
    std::string Fault;
    const auto Job = JobOf(E.File("klumet-p.service")->Text, Fault);
    ASSERT_TRUE(Job) << Fault;
    EXPECT_EQ(Job->Folder, "/srv/jobs/sub dir");
    // The event's A replaces the file's, and the later of its two values wins, but A keeps the
    // place it had in the file: G, A, B. The "$" in B needs no doubling, as JobOf takes these
    // words from Environment= without looking for variables.
    EXPECT_EQ(Job->Variables, (std::vector<std::string>{"G=g", "A=2", "B=two words $HOME"}));
    const CExported Kube = Export(Text, EEngine::Cron);
    EXPECT_EQ(Kube.Status, 1);
    EXPECT_NE(Kube.Said.find("its folder sub dir is relative to the file's"), std::string::npos)
        << Kube.Said;
    std::string Absolute = Text;
    // 14 is the length of "folder=sub dir". Only the folder changes, so the export that now
    // succeeds shows that the relative folder was the sole reason for the refusal.
    Absolute.replace(Absolute.find("folder=sub dir"), 14, "folder=/data");
    const CExported Abs = Export(Absolute, EEngine::Cron);
    ASSERT_EQ(Abs.Status, 0) << Abs.Said;
    const std::string Json = Abs.Files.at(0).Text;
    EXPECT_NE(
        Json.find("\"workingDir\":\"/data\",\"env\":[{\"name\":\"COMSPEC\",\"value\":\"/bin/sh\"},"
                  "{\"name\":\"G\",\"value\":\"g\"},{\"name\":\"A\",\"value\":\"2\"},"
                  "{\"name\":\"B\",\"value\":\"two words $HOME\"}]"),
        std::string::npos)
        << Json;
}

// systemd takes no ".." in WorkingDirectory=: those in front of a relative
// folder step up from the file's folder, any other is refused; a variable
// that is not UTF-8, which systemd would drop, is refused.
TEST(ExportUnits, AFolderWithDotsAndVariablesThatAreNotUtf8AsSystemdTakesThem) {
    struct CCase {
        std::string More;
        // Doubles as the switch between the two outcomes: where it is empty the event must be
        // refused with the text of the next field.
        const char* Folder; // empty: refused
        const char* Refused;
    };
    // Folders start from /srv/jobs. "../x" steps up once to /srv/x, "./..//x" gives the same
    // because "." and the doubled slash drop out, and four steps up from a folder two levels deep
    // stop at "/". A ".." behind a folder name is refused even where the path is absolute. In the
    // last row the byte \x01 is a control character yet valid UTF-8, so the variable is exported.
    const CCase Cases[] = {
        {"folder=../x\r\n", "/srv/x", ""},
        {"folder=../../x/y\r\n", "/x/y", ""},
        {"folder=./..//x\r\n", "/srv/x", ""},
        {"folder=..\r\n", "/srv", ""},
        {"folder=../../../..\r\n", "/", ""},
        {"folder=./sub\r\n", "/srv/jobs/sub", ""},
        {"folder=sub/../x\r\n", "",
         "its folder sub/../x holds a \"..\" after a folder name, which systemd refuses"},
        {"folder=/srv/../x\r\n", "", "its folder /srv/../x holds a \"..\" after a folder name"},
        {"folder=x/..\r\n", "", "its folder x/.. holds a \"..\" after a folder name"},
        {"environment=A=1 B=\xff\r\n", "",
         "its environment is not UTF-8 (byte \\xff), and systemd drops such a variable"},
        {"environment=A=\xc3\xa9\x01\r\n", "/srv/jobs", ""},
    };
    for (const CCase& C : Cases) {
        const CExported E =
            Export(EventText("p", "pwd", "1803952800,600,periodical,86400", C.More));
        if (*C.Folder == '\0') {
            EXPECT_EQ(E.Status, 1) << C.More;
            EXPECT_TRUE(E.Files.empty()) << C.More;
            // Joining the event's name to the reason pins where the reason starts: right after
            // "[p]: ", with nothing between.
            EXPECT_NE(E.Said.find(std::string("[p]: ") + C.Refused), std::string::npos)
                << C.More << "\n"
                << E.Said;
            continue;
        }
        ASSERT_EQ(E.Status, 0) << C.More << "\n" << E.Said;
        std::string Fault;
        const auto Job = JobOf(E.File("klumet-p.service")->Text, Fault);
        ASSERT_TRUE(Job) << Fault;
        EXPECT_EQ(Job->Folder, C.Folder) << C.More;
    }
}

// The export with the fake zones, klumet's own zone named ZoneName.
CExported ExportInZones(const std::string& Text, EEngine Engine, const std::string& ZoneName) {
    // Static because the settings keep only a pointer to the zones, which must stay valid while
    // the export runs.
    static const CFakeZones Zones;
    CExportSettings S = SettingsFor(Engine, ZoneName);
    // Utc equals Now, so klumet's own zone stands at an offset of zero from UTC in these exports.
    S.Check.Utc = Now;
    S.Check.Zones = &Zones;
    return ExportWith(Text, S);
}

// An event's own zone, and the file's default, go into the OnCalendar= lines
// and the CronJob's timeZone; one that cannot be read is refused.
TEST(ExportUnits, AnEventsZoneGoesIntoItsTimerAndCronJob) {
    // Covers the ways an event gets its zone: its own tz=, the file's default, an empty tz= that
    // goes back to klumet's own zone in spite of the default, and a name that the fake zones do
    // not know.
    const std::string Text =
        "cmdparams=-c\r\ntz=Asia/Tokyo\r\n\r\n"
        "[berlin]\r\ncommand=x\r\ntz=Europe/Berlin\r\n"
        "timer=1803952800,600,periodical,86400\r\n\r\n"
        "[tokyo]\r\ncommand=x\r\ntimer=1803952800,600,periodical,86400\r\n\r\n"
        "[here]\r\ncommand=x\r\ntz=\r\ntimer=1803952800,600,periodical,86400\r\n"
        "\r\n[lost]\r\ncommand=x\r\ntz=Lost/Place\r\n"
        "timer=1803952800,600,periodical,86400\r\n";
    for (const EEngine Engine : {EEngine::Systemd, EEngine::Cron}) {
        const CExported E = ExportInZones(Text, Engine, "Etc/UTC");
        // One refused event makes the status 1, yet the other three are still written, as the loop
        // below checks.
        EXPECT_EQ(E.Status, 1) << E.Said;
        EXPECT_NE(E.Said.find("klumet.cfg:18: [lost]: its zone cannot be read (tz=Lost/Place: no "
                              "such zone in /usr/share/zoneinfo); not exported"),
                  std::string::npos)
            << E.Said;
        const std::map<std::string, std::string> Expected = {
            {"berlin", "Europe/Berlin"}, {"tokyo", "Asia/Tokyo"}, {"here", "Etc/UTC"}};
        // All three events carry the same number in timer=, and each must come out as 02:00:00 in
        // its own zone. A start is a wall-clock time, so the zone is written beside it and the
        // hour is not converted.
        for (const auto& [Name, Zone] : Expected) {
            if (Engine == EEngine::Systemd) {
                const CExportFile* F = E.File("klumet-" + Name + ".timer");
                ASSERT_NE(F, nullptr) << Name << E.Said;
                EXPECT_NE(F->Text.find("OnCalendar=*-*-* 02:00:00 " + Zone + "\n"),
                          std::string::npos)
                    << F->Text;
            } else {
                const CExportFile* F = E.File("klumet-" + Name + ".json");
                ASSERT_NE(F, nullptr) << Name << E.Said;
                EXPECT_NE(F->Text.find("\"timeZone\":\"" + Zone + "\""), std::string::npos)
                    << F->Text;
            }
        }
    }
}

// Without a zone name for klumet's zone, a CronJob is still written for an
// event of its own zone; only those in klumet's zone are refused.
TEST(ExportUnits, WithoutAZoneNameOnlyTheEventsInKlumetsZoneAreRefused) {
    const std::string Text = "cmdparams=-c\r\n\r\n"
                             "[berlin]\r\ncommand=x\r\ntz=Europe/Berlin\r\n"
                             "timer=1803952800,600,periodical,86400\r\n\r\n"
                             "[here]\r\ncommand=x\r\ntimer=1803952800,600,periodical,86400\r\n";
    const CExported E = ExportInZones(Text, EEngine::Cron, "");
    EXPECT_EQ(E.Status, 1) << E.Said;
    const CExportFile* F = E.File("klumet-berlin.json");
    ASSERT_NE(F, nullptr) << E.Said;
    EXPECT_NE(F->Text.find("\"timeZone\":\"Europe/Berlin\""), std::string::npos) << F->Text;
    EXPECT_EQ(E.File("klumet-here.json"), nullptr) << E.Said;
    EXPECT_NE(E.Said.find("klumet.cfg:8: [here]: no zone name (set TZ=Europe/Berlin, or tz= in the "
                          "file): a CronJob's timeZone needs one; not exported"),
              std::string::npos)
        << E.Said;
}

TEST(ExportUnits, NamesThatMeetAfterEscapingAreRefusedAfterTheFirst) {
    const CExported E =
        Export(EventText("a b", "x") +
               "\r\n[a/b]\r\ncommand=y\r\ntimer=1803952800,600,periodical,86400\r\n"
               "\r\n[a_b]\r\ncommand=z\r\ntimer=1803952800,600,periodical,86400\r\n");
    EXPECT_EQ(E.Status, 1);
    EXPECT_NE(E.File("klumet-a_b.service"), nullptr);
    EXPECT_NE(E.Said.find("klumet.cfg:7: [a/b]: its name gives klumet-a_b, which an event before "
                          "it takes; not exported"),
              std::string::npos)
        << E.Said;
    EXPECT_NE(E.Said.find("[a_b]: its name gives klumet-a_b"), std::string::npos) << E.Said;
    // The names in a CronJob are lower-case and take "-" for a blank, so names can meet here that
    // would stay apart as units: "A b" and "a-B" both give klumet-a-b.
    const CExported K =
        Export(EventText("A b", "x") +
                   "\r\n[a-B]\r\ncommand=y\r\ntimer=1803952800,600,periodical,86400\r\n",
               EEngine::Cron);
    EXPECT_NE(K.Said.find("[a-B]: its name gives klumet-a-b, which an event before it takes"),
              std::string::npos)
        << K.Said;
}

TEST(ExportUnits, ACronJobTakesOnlyUtf8AndKeepsEveryOtherByte) {
    // The message names the first byte that is not UTF-8, \xff, and not the \xfe after it. The
    // same command is exported for systemd, whose escapes can carry any byte.
    const CExported Bad = Export(EventText("b", "echo \xff\xfe"), EEngine::Cron);
    EXPECT_EQ(Bad.Status, 1);
    EXPECT_NE(Bad.Said.find("[b]: its command line is not UTF-8 (byte \\xff), and a CronJob's JSON "
                            "would change it; "
                            "not exported"),
              std::string::npos)
        << Bad.Said;
    // The status is left aside here; what counts is that the message blames COMSPEC and not the
    // command line it begins.
    EXPECT_NE(Export(EventText("b", "x"), EEngine::Cron, "/srv", "/bin/\xe9")
                  .Said.find("COMSPEC is not UTF-8 (byte \\xe9)"),
              std::string::npos);
    // Each named for what it is.
    EXPECT_NE(
        Export(EventText("b", "x", "1803952800,600,periodical,86400", "folder=/srv/\xff\r\n"),
               EEngine::Cron)
            .Said.find(
                "[b]: its folder is not UTF-8 (byte \\xff), and a CronJob's JSON would change it"),
        std::string::npos);
    EXPECT_NE(
        Export(EventText("b", "x", "1803952800,600,periodical,86400", "environment=A=\xfe\r\n"),
               EEngine::Cron)
            .Said.find("[b]: its environment is not UTF-8 (byte \\xfe), and a CronJob's JSON would "
                       "change it"),
        std::string::npos);
    // Quotes, a backslash, LF, $ and UTF-8 go into the JSON as they are.
    const CExported Good =
        Export(EventText("g", "echo \"\\\n$x \xc3\xa9"), EEngine::Cron, "/srv", "/bin/s\"h$");
    ASSERT_EQ(Good.Status, 0) << Good.Said;
    EXPECT_NE(Good.Files[0].Text.find(
                  "\"command\":[\"/bin/s\\\"h$\",\"-c\",\"echo \\\"\\\\\\u000a$x \xc3\xa9\"]"),
              std::string::npos)
        << Good.Files[0].Text;
}

// A text as Kubernetes expands a container's command and env values: "$$"
// gives "$", "$(NAME)" the variable's value where it has one.
std::string KubernetesExpanded(const std::string& In,
                               const std::map<std::string, std::string>& Env) {
    // Reads from left to right and goes past whatever it has replaced, so a result is not expanded
    // again: "$$(COMSPEC)" gives "$(COMSPEC)" and not /bin/sh.
    std::string Out;
    for (size_t I = 0; I < In.size(); ++I) {
        // A "$" at the very end has nothing to combine with and stays. The check also keeps In[I +
        // 1] below inside the text.
        if (In[I] != '$' || I + 1 == In.size()) {
            Out += In[I];
        } else if (In[I + 1] == '$') {
            Out += '$', ++I;
        } else if (const size_t Close = In.find(')', I + 2);
                   In[I + 1] == '(' && Close != std::string::npos) {
            // The name lies between "$(" and ")". An unknown name leaves the whole reference as it
            // stood, and the index then jumps to the closing bracket.
            const std::string Name = In.substr(I + 2, Close - I - 2);
            Out += Env.count(Name) ? Env.at(Name) : In.substr(I, Close - I + 1);
            I = Close;
        } else {
            Out += In[I];
        }
    }
    return Out;
}

// "$$" and "$(NAME)", which Kubernetes reads, reach the job as klumet's.
TEST(ExportUnits, ACronJobsDollarsReachTheJobAsTheyStand) {
    // Holds the forms that could go wrong: a doubled dollar, a reference to a variable that does
    // exist, three dollars before an open bracket, a plain variable and a dollar at the end.
    const std::string Command = "echo $$ $(COMSPEC) $$$( $x $";
    const CExported E = Export(EventText("d", Command, "1803952800,600,periodical,86400",
                                         "environment=PID=$$ R=$(COMSPEC) T=$\r\n"),
                               EEngine::Cron);
    ASSERT_EQ(E.Status, 0) << E.Said;
    const std::string& Json = E.Files.at(0).Text;
    const auto Value = [&](const std::string& Key) { // a JSON string after Key, as it stands
        const size_t At = Json.find(Key);
        if (At == std::string::npos) return std::string("(none)");
        const size_t From = At + Key.size();
        // Ends at the next quote, so it suits only values without an escaped quote, which holds
        // for the texts of this test.
        return Json.substr(From, Json.find('"', From) - From);
    };
    const std::map<std::string, std::string> Env = {{"COMSPEC", "/bin/sh"}};
    // The command must come back exactly as written after the expansion. Had the export left "$$"
    // alone, Kubernetes would hand the shell a single "$", and "$(COMSPEC)" would arrive as
    // /bin/sh.
    EXPECT_EQ(KubernetesExpanded(Value("\"-c\",\""), Env), Command) << Json;
    EXPECT_EQ(KubernetesExpanded(Value("{\"name\":\"PID\",\"value\":\""), Env), "$$") << Json;
    EXPECT_EQ(KubernetesExpanded(Value("{\"name\":\"R\",\"value\":\""), Env), "$(COMSPEC)") << Json;
    EXPECT_EQ(KubernetesExpanded(Value("{\"name\":\"T\",\"value\":\""), Env), "$") << Json;
}

std::string TimerOf(const CExported& E) {
    // Returns a copy, so the text outlives the export it came from. With no timer the result is
    // empty, and a search for the expected line then fails the test.
    for (const CExportFile& F : E.Files)
        if (F.Name.ends_with(".timer")) return F.Text;
    return {};
}

// Persistent=true exactly where the window reaches every next start, so
// that klumet too catches up a start missed at any return; below it,
// Persistent=false and a note of klumet's catch-up within the window.
TEST(ExportUnits, PersistentWhereTheWindowReachesTheNextStartAtEachKindsBoundary) {
    constexpr int64_t Day = 86400;
    struct CKind {
        const char* What;
        std::string Timer; // without the window: "start,%,kind..."
        // The longest gap between two neighbouring starts of the rule, since a window that covers
        // it covers the shorter ones too.
        int64_t Reach;     // the window that reaches every next start
    };
    const std::string Start = std::to_string(EncodeSeconds(2027, 3, 1, 6, 0, 0)); // a Monday
    // The longest gaps, worked out by hand: 31 days for a month, 366 for a year with a leap day, 5
    // from Wednesday to Monday, 35 between first Mondays when five weeks lie between them, and 17
    // from the 15th to the 1st in a month of 31 days. The workday range is longest over the
    // weekend: Friday 16:45 to Monday 09:00 is 2 days, 16 hours and 15 minutes.
    const CKind Kinds[] = {
        {"every 6 h", Start + ",%,periodical,21600", 21600},
        {"daily", Start + ",%,periodical,86400", Day},
        {"monthly on the 1st", Start + ",%,monthly", 31 * Day},
        {"yearly", Start + ",%,yearly", 366 * Day},
        {"Mondays and Wednesdays", Start + ",%,weekly,1,3", 5 * Day},
        {"weekly without days", Start + ",%,weekly", 7 * Day},
        {"last day of the month",
         std::to_string(EncodeSeconds(2027, 2, 28, 6, 0, 0)) + ",%,lastday", 31 * Day},
        {"first Monday", Start + ",%,nthweekday,1,1", 35 * Day},
        {"the 1st and 15th", Start + ",%,monthdays,1,15", 17 * Day},
        {"every 15 m 09:00 to 16:45 on workdays",
         std::to_string(EncodeSeconds(2027, 3, 1, 9, 0, 0)) +
             ",%,dayrange,900,32400,60300,1,2,3,4,5",
         2 * Day + 16 * 3600 + 15 * 60},
        {"once", std::to_string(EncodeSeconds(2030, 1, 1)) + ",%,once",
         MaxSeconds - EncodeSeconds(2030, 1, 1)},
    };
    for (const CKind& K : Kinds) {
        // One second below the boundary, on it and one above: the daily rule must give false at
        // 86399 and true at 86400 and 86401.
        for (const int64_t Window : {K.Reach - 1, K.Reach, K.Reach + 1}) {
            // A window that does not fit into 32 signed bits is not tried.
            if (Window > INT32_MAX) continue;
            std::string Timer = K.Timer;
            // Puts the window in place of the "%" that marks the second field of the timer.
            Timer.replace(Timer.find('%'), 1, std::to_string(Window));
            // A pause of the whole window runs the once rule once (a pause
            // counted from a last run of never that ends past the start
            // would never run it).
            const std::string More = K.Timer.find("once") != std::string::npos
                                         ? "pause=" + std::to_string(K.Reach + 1) + "\r\n"
                                         : "";
            const CExported E = Export(EventText("p", "x", Timer, More));
            ASSERT_EQ(E.Status, 0) << K.What << " " << Window << "\n" << E.Said;
            const bool Reaches = Window >= K.Reach;
            EXPECT_NE(TimerOf(E).find(Reaches ? "Persistent=true\n" : "Persistent=false\n"),
                      std::string::npos)
                << K.What << ", window " << Window << "\n"
                << TimerOf(E);
            // Compares two truth values, so the note has to be there when the window falls short
            // and has to be missing when it does not.
            EXPECT_EQ(E.Said.find("never under systemd (Persistent=false)") != std::string::npos,
                      !Reaches)
                << K.What << ", window " << Window << "\n"
                << E.Said;
        }
    }
    // Two rules: true only when both reach; the one short of it is noted.
    const CExported Two = Export(EventText("p", "x", Start + ",86400,periodical,86400",
                                           "timer=" + Start + ",600,periodical,3600\r\n"));
    // The daily rule has a window of a whole day and would do for itself; the hourly one, with 600
    // s of 3600, decides for the unit.
    EXPECT_NE(TimerOf(Two).find("Persistent=false\n"), std::string::npos);
    EXPECT_NE(Two.Said.find("klumet.cfg:5: [p]: exported, but a start missed while the machine is "
                            "off still runs under "
                            "klumet when it is back within the window of 600 s, never under "
                            "systemd (Persistent=false)"),
              std::string::npos)
        << Two.Said;
}

// klumet runs a once rule again each time its pause ends within its window:
// once only with a pause of at least the window, or a window of a second.
TEST(ExportUnits, AOnceRuleIsExportedExactlyWhenKlumetRunsItOnce) {
    const std::string At = std::to_string(EncodeSeconds(2027, 5, 1, 9, 0, 0));
    struct CCase {
        int Window, Pause;
        const char* Refused; // empty: exported as one run
    };
    // The first run comes at second 0 of the window and the next when the pause ends. With 3600
    // and 3599 there is one second left for another run, so the rule is refused; with 3600 and
    // 3600 the window closes just as the pause ends. A pause of 0 counts as one second, which is
    // why a window of 1 s is exported even without a pause.
    const CCase Cases[] = {
        {3600, 0,
         "klumet runs its once rule again every second while the window of 3600 s lasts, a systemd "
         "timer once"},
        {3600, 1, "klumet runs its once rule again every second while the window"},
        {3600, 2,
         "klumet runs its once rule again every 2 s (its pause) while the window of 3600 s lasts"},
        {3600, 3599, "klumet runs its once rule again every 3599 s (its pause)"},
        {3600, 3600, ""},
        {3600, 7200, ""},
        {1, 0, ""},
        {1, 1, ""},
        {2, 1, "klumet runs its once rule again every second while the window of 2 s lasts"},
        {2, 2, ""},
    };
    for (const CCase& C : Cases) {
        const CExported E =
            Export(EventText("o", "x", At + "," + std::to_string(C.Window) + ",once",
                             "pause=" + std::to_string(C.Pause) + "\r\n"));
        if (*C.Refused == '\0') {
            EXPECT_EQ(E.Status, 0) << C.Window << "/" << C.Pause << "\n" << E.Said;
            // The whole line is compared, year and zone included, because an expression without
            // the year would come round again.
            EXPECT_NE(TimerOf(E).find("OnCalendar=2027-05-01 09:00:00 Etc/UTC\n"),
                      std::string::npos)
                << TimerOf(E);
        } else {
            EXPECT_EQ(E.Status, 1) << C.Window << "/" << C.Pause;
            EXPECT_NE(E.Said.find(std::string("[o]: ") + C.Refused), std::string::npos)
                << C.Window << "/" << C.Pause << "\n"
                << E.Said;
        }
    }
}

// A pause shapes klumet's runs however far ahead they lie: a first start
// years ahead, or a pause longer than a year, is judged as one next month.
TEST(ExportUnits, APauseIsJudgedHoweverFarAheadItActs) {
    const std::string Far = std::to_string(EncodeSeconds(2030, 5, 1, 9, 0, 0));
    struct CCase {
        std::string Timer;
        int Pause;
        const char* Refused; // empty: exported
    };
    // A pause changes nothing as long as it is no longer than the gap between starts. At every 600
    // s a pause of 600 fits, while 3600 would swallow five starts out of six. For the yearly rule
    // 300 days fit into the year and 400 days, 34560000 s, reach past the next start.
    const CCase Cases[] = {
        {Far + ",3600,once", 0, "klumet runs its once rule again every second while the window"},
        {Far + ",3600,once", 60, "klumet runs its once rule again every 60 s (its pause)"},
        {Far + ",3600,once", 3600, ""},
        {Far + ",600,periodical,600", 3600, "a pause of 3600 s changes when it runs"},
        {Far + ",600,periodical,600", 600, ""},
        {"1803952800,600,yearly", 400 * 86400, "a pause of 34560000 s changes when it runs"},
        {"1803952800,600,yearly", 300 * 86400, ""},
    };
    for (const CCase& C : Cases) {
        const CExported E =
            Export(EventText("o", "x", C.Timer, "pause=" + std::to_string(C.Pause) + "\r\n"));
        if (*C.Refused == '\0') {
            EXPECT_EQ(E.Status, 0) << C.Timer << "/" << C.Pause << "\n" << E.Said;
        } else {
            EXPECT_EQ(E.Status, 1) << C.Timer << "/" << C.Pause;
            EXPECT_NE(E.Said.find(std::string("[o]: ") + C.Refused), std::string::npos)
                << C.Timer << "/" << C.Pause << "\n"
                << E.Said;
        }
    }
}

} // namespace
} // namespace klumet

namespace klumet {
namespace {

// A window open at the export: klumet, started now, runs the job at once;
// the engine first at the next start. Said, and only then.
TEST(ExportUnits, AWindowOpenNowIsNoted) {
    const std::string Note =
        "[w]: exported, but its window is open now: klumet, started now, runs it at "
        "once, the timer first at its next start\n";
    const std::string Daily = ",periodical,86400";
    EXPECT_NE(Export(EventText("w", "x", std::to_string(Now - 600) + ",3600" + Daily))
                  .Said.find("klumet.cfg:3: " + Note),
              std::string::npos);
    // Three starts that must give no note: one exactly at Now, one whose latest window of 600 s
    // ends exactly at Now and so no longer counts as open, and one still 600 s ahead.
    for (const EpochSeconds Start : {Now, Now - 600 - 86400 * 3, Now + 600})
        EXPECT_EQ(
            Export(EventText("w", "x", std::to_string(Start) + ",600" + Daily)).Said.find(Note),
            std::string::npos)
            << Start - Now;
    EXPECT_NE(
        Export(EventText("w", "x", std::to_string(Now - 600) + ",3600" + Daily), EEngine::Cron)
            .Said.find("[w]: exported, but its window is open now: klumet, started now, runs it at "
                       "once, the "
                       "CronJob first at its next start\n"),
        std::string::npos);
}

} // namespace
} // namespace klumet

namespace klumet {
namespace {

// A CronJob never runs two at once (Forbid: a run due meanwhile waits within
// its starting deadline, or is dropped), or stops the running one (Replace);
// a systemd timer starts nothing while its service runs, and stops nothing.
TEST(ExportUnits, ThePolicyForARunDueWhileOneRunsIsMappedOrRefused) {
    // Each row gives the setting, the policy expected in the CronJob, and whether a systemd timer
    // is written at all. Without a setting the result is the same as for wait, and skip maps to
    // Forbid too.
    for (const auto& [Line, Policy, Timer] :
         {std::tuple{"", "Forbid", true}, std::tuple{"still-running=wait\r\n", "Forbid", true},
          std::tuple{"still-running=skip\r\n", "Forbid", true},
          std::tuple{"still-running=replace\r\n", "Replace", false}}) {
        // Adds the setting to the message of any failure in this round, since the checks below do
        // not name it.
        SCOPED_TRACE(Line);
        const std::string Text = EventText("p", "x", "1803952800,600,periodical,86400", Line);
        const CExported Kube = Export(Text, EEngine::Cron);
        // Must hold before the next check, which uses the file without looking at the pointer
        // again.
        ASSERT_NE(Kube.File("klumet-p.json"), nullptr) << Kube.Said;
        EXPECT_NE(Kube.File("klumet-p.json")
                      ->Text.find(std::string("\"concurrencyPolicy\":\"") + Policy + "\""),
                  std::string::npos);
        const CExported Units = Export(Text);
        EXPECT_EQ(Units.File("klumet-p.timer") != nullptr, Timer) << Units.Said;
        EXPECT_EQ(Units.Status, Timer ? 0 : 1);
        if (Timer) continue;
        EXPECT_NE(Units.Said.find("klumet.cfg:5: [p]: still-running=replace: systemd starts no "
                                  "second run of a service that runs and stops none for it; not "
                                  "exported"),
                  std::string::npos)
            << Units.Said;
    }
}

} // namespace
} // namespace klumet

namespace klumet {
namespace {

// A hook has no counterpart in the engine, which runs the job alone: said
// for each hook the event has, its own or the file's.
TEST(ExportUnits, AHookThatTheEngineDoesNotRunIsNoted) {
    // The window is as long as the period, so these timers have no gap in which a missed start
    // would be lost.
    const std::string Timer = "timer=1803952800,86400,periodical,86400\r\n";
    const std::string Text = "cmdparams=-c\r\non-success=echo fine\r\n\r\n[own]\r\ncommand=x\r\n"
                             "on-failure=curl -fsS https://example.org/fail\r\n" +
                             Timer + "\r\n[global]\r\ncommand=x\r\n" + Timer;
    for (const auto& [Engine, Who] : {std::pair{EEngine::Systemd, "systemd runs the job alone"},
                                      std::pair{EEngine::Cron, "the CronJob runs the job alone"}}) {
        const CExported E = Export(Text, Engine);
        // A note does not count as a refusal: the events are exported and the status stays 0.
        EXPECT_EQ(E.Status, 0) << E.Said;
        for (const std::string& Line :
             {"klumet.cfg:4: [own]: exported, but its on-failure= hook does not run: " +
                  std::string(Who) + "\n",
              "klumet.cfg:4: [own]: exported, but its on-success= hook does not run: " +
                  std::string(Who) + "\n",
              "klumet.cfg:9: [global]: exported, but its on-success= hook does not run: " +
                  std::string(Who) + "\n"})
            EXPECT_NE(E.Said.find(Line), std::string::npos) << Line << E.Said;
        // The on-failure hook belongs to [own] alone and must not be reported for the event after
        // it.
        EXPECT_EQ(E.Said.find("[global]: exported, but its on-failure="), std::string::npos)
            << E.Said;
    }
    // Without a hook in the file or the event, nothing that is said may mention one.
    const CExported None = Export(EventText("p", "x", "1803952800,86400,periodical,86400"));
    EXPECT_EQ(None.Said.find("hook"), std::string::npos) << None.Said;
}

} // namespace
} // namespace klumet
