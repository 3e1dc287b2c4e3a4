// klumet-check [FILE]: tells what FILE (default ./klumet.cfg) means to
// klumet, without writing it or running anything.
#include "check/config_check.h"
#include "host/posix_host.h"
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
    std::string Text;
    struct stat St;
    const bool Folder = stat(Path.c_str(), &St) == 0 && S_ISDIR(St.st_mode);
    if (Folder || !PosixReadFile(Path, Text)) {
        std::fprintf(stderr, "klumet-check: cannot read %s: %s\n", Path.c_str(),
                     std::strerror(Folder ? EISDIR : errno));
        return 2;
    }
    CCheckSettings Settings;
    LocaleSeparators(Settings.DateSep, Settings.TimeSep);
    Settings.Now = ToSeconds(PosixLocalTime());
    std::string Out;
    const int Status = CheckConfig(Path, Text, Settings, Out);
    std::fwrite(Out.data(), 1, Out.size(), stdout);
    return Status;
}
