// klumet-check [FILE]: tells what FILE (default ./klumet.cfg) means to
// klumet, without writing it or running anything.
#include "check/config_check.h"
#include "check/crontab_import.h"
#include "check/export_units.h"
#include "check/status_table.h"
#include "check/timer_import.h"
#include "check/timer_phrase.h"
#include "cli/options.h"
#include "host/posix_clock.h"
#include "host/posix_environment.h"
#include "host/posix_files.h"
#include "host/posix_processes.h"
#include "host/posix_zones.h"
#include "jobs/job_starter.h"
#include "reports/report_text.h"
#include "rules/clock.h"
#include "scheduler/start.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace klumet;

// The zone's IANA name: TZ's, else the system's (/etc/localtime's link, or
// /etc/timezone); empty when neither names one.
std::string ZoneName() {
    std::string Tz = std::getenv("TZ") != nullptr ? std::getenv("TZ") : "";
    if (!Tz.empty() && Tz[0] == ':') Tz.erase(0, 1);
    if (Tz == "UTC" || Tz == "UTC0" || Tz == "GMT" || Tz == "GMT0") return "Etc/UTC";
    const auto Named = [](const std::string& Z) {
        return !Z.empty() && Z[0] != '/' && Z.find('/') != std::string::npos &&
               Z.find_first_of(" ,<>+0123456789") == std::string::npos;
    };
    if (!Tz.empty()) return Named(Tz) ? Tz : std::string();
    if (const std::string Target = CPosixFiles().LinkTarget("/etc/localtime"); !Target.empty())
        if (const size_t At = Target.find("zoneinfo/"); At != std::string::npos)
            return Target.substr(At + 9);
    std::string Text = CPosixFiles().Read("/etc/timezone").Text;
    while (!Text.empty() && (Text.back() == '\n' || Text.back() == ' ')) Text.pop_back();
    return Named(Text) ? Text : std::string();
}

// The files of an earlier export of the same engine in Dir that this one
// did not write, removed: Dir holds exactly the new set. Nothing but
// klumet's own names is touched. A line for each.
std::string RemoveStaleUnits(const std::string& Dir, EEngine Engine,
                             const std::vector<CExportFile>& Files) {
    std::vector<std::string> Stale;
    std::error_code Error;
    for (const auto& Entry : std::filesystem::directory_iterator(Dir, Error)) {
        const std::string Name = Entry.path().filename().string();
        // klumet.json: the CronJob of a name without an ASCII letter or digit.
        const bool Ours =
            Engine == EEngine::Cron
                ? (Name.starts_with("klumet-") && Name.ends_with(".json")) || Name == "klumet.json"
                : Name.starts_with("klumet-") &&
                      (Name.ends_with(".service") || Name.ends_with(".timer"));
        const auto Written = [&](const CExportFile& F) { return F.Name == Name; };
        if (Ours && std::none_of(Files.begin(), Files.end(), Written)) Stale.push_back(Name);
    }
    std::sort(Stale.begin(), Stale.end());
    std::string Said;
    for (const std::string& Name : Stale)
        if (std::filesystem::remove(Dir + "/" + Name, Error))
            Said += "removed " + Dir + "/" + Name + " (of an earlier export)\n";
    return Said;
}

int Export(const COptions& Options, const std::string& Path, const std::string& Text,
           const CCheckSettings& Check) {
    CExportSettings S;
    S.Engine = Options.Export == "systemd" ? EEngine::Systemd : EEngine::Cron;
    S.Check = Check;
    S.Comspec = Check.Comspec;
    S.Image = Options.Image;
    S.ZoneName = Check.ZoneName;
    // The folder the file is named in, where klumet runs its jobs, also when
    // the file is a link to one elsewhere.
    std::string Why;
    const size_t Slash = Path.rfind('/');
    const std::string Named = Slash == std::string::npos ? "."
                              : Slash == 0               ? "/"
                                                         : Path.substr(0, Slash);
    S.Folder = CPosixFiles().FullPath(Named, Why);
    if (S.Folder.empty()) {
        std::fprintf(stderr, "klumet-check: %s: %s\n", Named.c_str(), Why.c_str());
        return 2;
    }
    if (S.Comspec.empty()) {
        std::fprintf(
            stderr, "klumet-check: COMSPEC is not set: it names the interpreter the jobs run in\n");
        return 2;
    }
    // Without a zone name, only the events that have a tz= of their own are
    // exported as CronJobs; the others are refused one by one.
    std::vector<CExportFile> Files;
    std::string Messages;
    const int Status = ExportSchedule(Path, Text, S, Files, Messages);
    std::error_code Error;
    std::filesystem::create_directories(Options.ExportDir, Error);
    if (Error) {
        std::fprintf(stderr, "klumet-check: cannot make %s: %s\n", Options.ExportDir.c_str(),
                     Error.message().c_str());
        return 2;
    }
    for (const CExportFile& F : Files) {
        const std::string Name = Options.ExportDir + "/" + F.Name;
        FILE* Out = std::fopen(Name.c_str(), "wb");
        if (Out == nullptr || std::fwrite(F.Text.data(), 1, F.Text.size(), Out) != F.Text.size() ||
            std::fclose(Out) != 0) {
            std::fprintf(stderr, "klumet-check: cannot write %s: %s\n", Name.c_str(),
                         std::strerror(errno));
            return 2;
        }
        Messages += "wrote " + Name + "\n";
    }
    Messages += RemoveStaleUnits(Options.ExportDir, S.Engine, Files);
    std::fwrite(Messages.data(), 1, Messages.size(), stdout);
    return Status;
}

} // namespace

int main(int Argc, char** Argv) {
    using namespace klumet;
    const COptions Options =
        ParseCheckOptions(std::vector<std::string>(Argv + (Argc > 0), Argv + Argc));
    if (const int Status = AnswerAtOnce(Options, "klumet-check", CheckUsage); Status >= 0)
        return Status;
    CCheckSettings Settings;
    Settings.Sep = LocaleSeparators();
    const CPosixZone Zone;
    Settings.Utc = static_cast<int64_t>(time(nullptr));
    Settings.Zone = &Zone;
    Settings.Now = static_cast<EpochSeconds>(Zone.LocalAt(Settings.Utc));
    const CPosixZones Zones;
    Settings.Zones = &Zones;
    Settings.ZoneName = ZoneName();
    CPosixEnvironment Environment;
    Settings.Comspec = Environment.Value("COMSPEC");
    if (const auto Problem = InterpreterProblem(Environment))
        Settings.NoInterpreter = Sentence(CReport{0, *Problem});
    if (!Options.Import.empty()) {
        CImportSettings Import;
        Import.Zone = &Zone;
        Import.ZoneName = Settings.ZoneName;
        Import.Zones = &Zones;
        Import.Utc = Settings.Utc;
        Import.Sep = Settings.Sep;
        return Options.Import == "systemd" ? ImportTimerFile(Options.ImportFile, Import)
                                           : ImportCrontabFile(Options.ImportFile, Import);
    }
    if (!Options.At.empty()) {
        std::string Converted, Why;
        if (ConvertAt(Options.At, Converted, &Why)) {
            std::printf("%s\n", Converted.c_str());
            return 0;
        }
        if (!Why.empty()) {
            std::fprintf(stderr, "klumet-check: --at \"%s\": %s\n", Options.At.c_str(),
                         Why.c_str());
            return 2;
        }
        std::fprintf(stderr,
                     "klumet-check: --at: expected a local time YYYY-MM-DD HH:MM[:SS] (1901 to "
                     "2038) or a number of seconds from %d to %d, not \"%s\"\n",
                     static_cast<int>(MinSeconds), static_cast<int>(MaxSeconds),
                     Options.At.c_str());
        return 2;
    }
    if (!Options.Timer.empty()) {
        const CTimerPhrase Phrase = TimerFromPhrase(Options.Timer, Settings.Now);
        if (!Phrase.Error.empty()) {
            std::fprintf(stderr, "klumet-check: --timer \"%s\": %s\n", Options.Timer.c_str(),
                         Phrase.Error.c_str());
            return 2;
        }
        std::string Out;
        const int Status = CheckTimer(Phrase.Value, Settings, Out);
        for (const auto& W : Phrase.Warnings) Out += "warning: " + W + "\n";
        std::fwrite(Out.data(), 1, Out.size(), stdout);
        return Status;
    }
    CPosixFiles Files;
    const std::string Path = LookedAtFile(Files, Options.File);
    // Who runs on the file, from its lock, which is looked at, not taken;
    // before the file, so that a run the note no longer holds is in it.
    const CHolder Holder =
        Options.Status ? HolderOf(CPosixFiles::LookAtLock(Path), CPosixProcesses()) : CHolder{};
    const CReadResult File = Files.Read(Path);
    if (!File.Ok()) {
        std::fprintf(stderr, "klumet-check: cannot read %s: %s\n", Path.c_str(),
                     File.Error.c_str());
        return 2;
    }
    std::string Out;
    if (!Options.Export.empty()) return Export(Options, Path, File.Text, Settings);
    if (Options.Status && Options.Check) {
        const int Status = HealthCheck(File.Text, Settings, Out, Holder);
        std::fwrite(Out.data(), 1, Out.size(), stdout);
        return Status;
    }
    if (Options.Status) {
        StatusTable(File.Text, Settings, Holder, isatty(STDOUT_FILENO) != 0, Out);
        std::fwrite(Out.data(), 1, Out.size(), stdout);
        return 0;
    }
    const int Status = CheckConfig(Path, File.Text, Settings, Out);
    std::fwrite(Out.data(), 1, Out.size(), stdout);
    return Status;
}
