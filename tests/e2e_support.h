// Runs the real klumet binary in a scratch folder, with a real shell, real
// signals and a real file.
#pragma once

#include "scratch_dir.h"

#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace klumet {

class CKlumetProcess {
  public:
    CKlumetProcess() : Dir(Scratch.Path) {}
    ~CKlumetProcess(); // kills what is left; the folder goes with Scratch

    CScratchDir Scratch;
    const std::string& Dir;
    std::vector<std::string> Env{"COMSPEC=/bin/sh", "LC_ALL=C", "PATH=/usr/bin:/bin"};

    void Put(const std::string& Name, const std::string& Text) const { Scratch.Put(Name, Text); }
    // An edit of klumet.cfg as an editor saves it (a new file renamed into
    // place), or written in place.
    void Edit(const std::string& Text, bool Renamed) const;
    std::string Get(const std::string& Name) const { return Scratch.Get(Name); }
    // Starts Binary in the folder with Args, its output going to ".out".
    void Start(const std::string& Binary = KLUMET_BINARY,
               const std::vector<std::string>& Args = {});
    // Waits until Done() holds; false after TimeoutMs.
    static bool WaitUntil(const std::function<bool()>& Done, int TimeoutMs = 5000,
                          int PollUs = 5000);
    // Waits until the console output holds Text; false after TimeoutMs.
    bool WaitFor(const std::string& Text, int TimeoutMs = 5000, int PollUs = 5000) const;
    std::string Output() const { return Get(".out"); }
    void Signal(int Sig) const;
    // Waits for the end; returns the exit code, or -1 after TimeoutMs.
    int Wait(int TimeoutMs = 5000);

    pid_t Pid = -1;
};

// A section whose job is due at once, and stays due.
std::string Section(const std::string& Name, const std::string& Command);
// A section whose job ends klumet through its parent once the jobs before it
// have run; it ignores the signal itself, so that it ends with status 0.
extern const std::string EndKlumet;
// Runs klumet with Args in Dir through a pipe (`klumet | cat`) under Locale,
// to its end; returns what came through the pipe.
std::string ThroughAPipe(const CScratchDir& Dir, const std::string& Args, const char* Locale);

// Sleeps until Us microseconds after the next whole second of the clock,
// where a klumet whose passes fall on whole seconds makes its next pass.
void SleepToNextSecond(int64_t Us);

// What the workers of a stress test counted.
struct CTally {
    int Done = 0, Lost = 0, Left = 0;
};
// Runs Work(W, Mine) for W = 0 .. Workers - 1, each on a thread of its own
// and counting into its own tally; the sum of them.
CTally InParallel(int Workers, const std::function<void(int, CTally&)>& Work);

// The path of libfaketime, wherever this system's multiarch folder puts it;
// empty when it is missing, or when this build runs under AddressSanitizer,
// with which its preload does not mix (Why says which).
std::string FaketimePreload(std::string& Why);

// The exit status of a shell command line; -1 when a signal ended it.
int ExitOf(const std::string& Command);

// "INT", "TERM" ... for test names.
std::string ShortSignalName(int Sig);

} // namespace klumet
