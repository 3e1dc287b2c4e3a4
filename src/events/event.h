// One scheduled job: its command, its rule chain, its pause and last run.
#pragma once

#include "host/host.h"
#include "rules/rule.h"

#include <memory>
#include <string>
#include <vector>

namespace klumet {

class CScheduler;

class CEvent : public CObject {
  public:
    static std::unique_ptr<CEvent> Create(std::string Name);

    std::unique_ptr<CRule> Rules;
    std::string Name;
    std::string Command;
    int32_t Pause = 10;
    EpochSeconds LastPerformed = 0;

    // Puts Rule at the head of the chain.
    void AddRule(std::unique_ptr<CRule> Rule);

    // Evaluates the event at the pass time Now: runs its command when a window
    // holds Now and the pause has passed, moves the rules past Now, and gives
    // the seconds from Now to the earliest start of its rules.
    int32_t Process(EpochSeconds Now, CScheduler& Scheduler);

    // Appends the event's section of the configuration file.
    void WriteSection(std::string& Out, const CHost& Host) const;

    size_t RuleCount() const;
};

// The interpreter's arguments: the blank-separated words of CmdParams, then
// the command as one argument, even when it is empty.
std::vector<std::string> InterpreterArgs(const std::string& CmdParams, const std::string& Command);

} // namespace klumet
