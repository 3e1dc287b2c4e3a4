// The command lines of klumet and klumet-check, parsed before anything else
// is touched: no file is read and nothing runs for a request of help, of the
// version, or for a mistake.
#pragma once

#include <string>
#include <vector>

namespace klumet {

struct COptions {
    enum EAction { Run, Help, Version, Bad } Action = Run;
    std::string Error; // for Bad: what was wrong
    // klumet
    bool Log = false;
    bool Json = false; // --log=json
    bool NoWatch = false;
    bool Reload = false; // --reload
    std::string RunName; // --run NAME or --run=NAME
    std::string Metrics; // --metrics FILE
    // klumet-check
    std::string File = "klumet.cfg";
    std::string Timer;              // --timer PHRASE
    std::string At;                 // --at TIME
    bool Status = false;            // --status
    bool Check = false;             // --status --check
    std::string Export, ExportDir;  // --export ENGINE DIR
    std::string Image;              // --image IMAGE
    std::string Import, ImportFile; // --import crontab [FILE|-]
};

COptions ParseKlumetOptions(const std::vector<std::string>& Args);
COptions ParseCheckOptions(const std::vector<std::string>& Args);

extern const char* const KlumetUsage;
extern const char* const CheckUsage;

// "klumet 1.0.0" for the program named.
std::string VersionText(const std::string& Program);

// What main() does with the options that end at once: prints the help, the
// version or the mistake and gives the exit status; -1 to go on.
int AnswerAtOnce(const COptions& Options, const std::string& Program, const char* Usage);

} // namespace klumet
