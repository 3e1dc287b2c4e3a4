// Reading klumet.cfg's text into a configuration. Bad text is never an
// error: what is not understood is passed over.
#pragma once

#include "config/config.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace klumet {

// Told about the places where the loader passed over or guessed at text; the
// scheduler itself uses none. Line numbers count from 1.
class CLoadObserver {
  public:
    virtual ~CLoadObserver() = default;
    virtual void Note(size_t Line, const std::string& Message) = 0;
    // The zones that the names of tz= are looked up in (null: not looked up).
    virtual const CZones* Zones() const { return nullptr; }
};

// Reads Text (the file's whole content). CheckInterval is at least 1 after it.
CConfig LoadConfig(std::string_view Text, CLoadObserver* Observer = nullptr);

} // namespace klumet
