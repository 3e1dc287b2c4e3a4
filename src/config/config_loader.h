// Reading klumet.cfg into the scheduler's settings and events. Bad text is
// never an error: what is not understood is passed over.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace klumet {

class CScheduler;

// Told about the places where the loader passed over or guessed at text; the
// scheduler itself uses none. Line numbers count from 1.
class CLoadObserver {
  public:
    virtual ~CLoadObserver() = default;
    virtual void Note(size_t Line, const std::string& Message) = 0;
};

// Reads Text (the file's whole content) into Scheduler.
void LoadConfig(CScheduler& Scheduler, std::string_view Text, CLoadObserver* Observer = nullptr);

// Key names and timer values are read without their blanks and tabs.
std::string FilterText(std::string_view Text);

} // namespace klumet
