// Runs the real klumet binary in a scratch folder, with a real shell, real
// signals and a real file.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace klumet {

class CKlumetProcess {
  public:
    CKlumetProcess();  // makes the scratch folder
    ~CKlumetProcess(); // kills what is left and removes the folder

    std::string Dir;
    std::vector<std::string> Env{"COMSPEC=/bin/sh", "LC_ALL=C", "PATH=/usr/bin:/bin"};

    void Put(const std::string& Name, const std::string& Text) const;
    std::string Get(const std::string& Name) const;
    void Start(const std::string& Binary = KLUMET_BINARY);
    // Waits until the console output holds Text; false after TimeoutMs.
    bool WaitFor(const std::string& Text, int TimeoutMs = 5000, int PollUs = 5000) const;
    std::string Output() const { return Get(".out"); }
    void Signal(int Sig) const;
    // Waits for the end; returns the exit code, or -1 after TimeoutMs.
    int Wait(int TimeoutMs = 5000);

    pid_t Pid = -1;
};

} // namespace klumet
