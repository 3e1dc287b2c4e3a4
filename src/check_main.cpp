// klumet-check [FILE]: tells what FILE (default ./klumet.cfg) means to
// klumet, without writing it or running anything.
#include "check/config_check.h"
#include "host/posix_host.h"
#include "rules/clock.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <string>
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
    if (stat(Path.c_str(), &St) == 0 && S_ISDIR(St.st_mode)) errno = EISDIR;
    else errno = 0;
    if (errno != 0 || !PosixReadFile(Path, Text)) {
        std::fprintf(stderr, "klumet-check: cannot read %s: %s\n", Path.c_str(),
                     std::strerror(errno));
        return 2;
    }
    CCheckSettings Settings;
    LocaleSeparators(Settings.DateSep, Settings.TimeSep);
    const time_t Secs = time(nullptr);
    struct tm Tm;
    localtime_r(&Secs, &Tm);
    CLocalTime L;
    L.Year = Tm.tm_year + 1900, L.Month = Tm.tm_mon + 1, L.Day = Tm.tm_mday;
    L.Hour = Tm.tm_hour, L.Minute = Tm.tm_min, L.Second = Tm.tm_sec > 59 ? 59 : Tm.tm_sec;
    Settings.Now = ToSeconds(L);
    std::string Out;
    const int Status = CheckConfig(Path, Text, Settings, Out);
    std::fwrite(Out.data(), 1, Out.size(), stdout);
    return Status;
}
