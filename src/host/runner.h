// The command runner role: starts a program and waits for its end.
#pragma once

#include <string>
#include <vector>

namespace klumet {

struct CRunResult {
    bool Started = false;
    std::string Error;  // the system's text when the program could not be started
    int ExitStatus = 0; // when it exited
    std::string Signal; // the signal's name ("SIGKILL") when a signal ended it
    bool Failed() const { return Started && (ExitStatus != 0 || !Signal.empty()); }
};

class CCommandRunner {
  public:
    virtual ~CCommandRunner() = default;
    // Starts Program (searched on PATH when it holds no "/") with Args after
    // argv[0], and waits for its end. An interrupt that arrives meanwhile is
    // remembered (see CInterrupts::Seen) and passed on to the program and
    // everything it started; the wait goes on.
    virtual CRunResult RunAndWait(const std::string& Program,
                                  const std::vector<std::string>& Args) = 0;
};

} // namespace klumet
