// klumet-check [FILE]: tells what FILE (default ./klumet.cfg) means to
// klumet, without writing it or running anything.
#include "check/config_check.h"
#include "check/status_table.h"
#include "check/timer_phrase.h"
#include "cli/options.h"
#include "host/posix_clock.h"
#include "host/posix_environment.h"
#include "host/posix_files.h"
#include "rules/clock.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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
    Settings.Comspec = CPosixEnvironment().Value("COMSPEC");
    if (!Options.At.empty()) {
        std::string Converted;
        if (ConvertAt(Options.At, Converted)) {
            std::printf("%s\n", Converted.c_str());
            return 0;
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
    const std::string& Path = Options.File;
    struct stat St;
    const bool Folder = stat(Path.c_str(), &St) == 0 && S_ISDIR(St.st_mode);
    const CReadResult File = Folder ? CReadResult{} : CPosixFiles().Read(Path);
    if (!File.Ok()) {
        std::fprintf(stderr, "klumet-check: cannot read %s: %s\n", Path.c_str(),
                     Folder ? std::strerror(EISDIR) : File.Error.c_str());
        return 2;
    }
    std::string Out;
    if (Options.Status) {
        // Who runs on the file, from its lock, which is looked at, not taken.
        const CLockResult Lock = CPosixFiles::LookAtLock(Path);
        CHolder Holder;
        Holder.Pid = Lock.Holder;
        if (const size_t At = Lock.Note.find("job\t"); Holder.Pid != 0 && At != std::string::npos) {
            const long Group = std::atol(Lock.Note.c_str() + At + 4);
            if (Group > 1 && (kill(-static_cast<pid_t>(Group), 0) == 0 || errno == EPERM))
                Holder.JobGroup = Group;
        }
        StatusTable(File.Text, Settings, Holder, isatty(STDOUT_FILENO) != 0, Out);
        std::fwrite(Out.data(), 1, Out.size(), stdout);
        return 0;
    }
    const int Status = CheckConfig(Path, File.Text, Settings, Out);
    std::fwrite(Out.data(), 1, Out.size(), stdout);
    return Status;
}
