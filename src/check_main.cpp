// klumet-check [FILE]: tells what FILE (default ./klumet.cfg) means to
// klumet, without writing it or running anything.
#include "check/config_check.h"
#include "host/posix_clock.h"
#include "host/posix_environment.h"
#include "host/posix_files.h"
#include "rules/clock.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

int main(int Argc, char** Argv) {
    using namespace klumet;
    if (Argc > 2 ||
        (Argc == 2 && (std::strcmp(Argv[1], "-h") == 0 || std::strcmp(Argv[1], "--help") == 0))) {
        std::fprintf(stderr, "usage: klumet-check [FILE]\n");
        return 2;
    }
    const std::string Path = Argc == 2 ? Argv[1] : "klumet.cfg";
    struct stat St;
    const bool Folder = stat(Path.c_str(), &St) == 0 && S_ISDIR(St.st_mode);
    const CReadResult File = Folder ? CReadResult{} : CPosixFiles().Read(Path);
    if (!File.Ok()) {
        std::fprintf(stderr, "klumet-check: cannot read %s: %s\n", Path.c_str(),
                     Folder ? std::strerror(EISDIR) : File.Error.c_str());
        return 2;
    }
    CCheckSettings Settings;
    const CSeparators Sep = LocaleSeparators();
    Settings.DateSep = Sep.Date;
    Settings.TimeSep = Sep.Time;
    Settings.Now = ToSeconds(PosixLocalTime());
    std::string Out;
    const int Status = CheckConfig(Path, File.Text, Settings, Out);
    std::fwrite(Out.data(), 1, Out.size(), stdout);
    return Status;
}
