// A job's standard output and error, each cut into whole lines: every batch
// of lines a take or the job's end completes is handed on with its stream.
#pragma once

#include "host/runner.h"
#include "reports/output_lines.h"

#include <string>
#include <utility>
#include <vector>

namespace klumet {

class CJobLines {
  public:
    // Tell(Stderr, Lines) for each stream of what the job wrote.
    template <class F> void Take(const CJobOutput& Taken, F&& Tell) {
        const std::string* Streams[2] = {&Taken.Out, &Taken.Err};
        for (int I = 0; I < 2; ++I) {
            std::vector<std::string> Whole;
            Lines[I].Add(*Streams[I], Whole);
            Tell(I == 1, std::move(Whole));
        }
    }
    // At the job's end: an unfinished last line of each stream is closed.
    template <class F> void Close(F&& Tell) {
        for (int I = 0; I < 2; ++I) {
            std::vector<std::string> Unfinished;
            Lines[I].Close(Unfinished);
            Tell(I == 1, std::move(Unfinished));
        }
    }

  private:
    COutputLines Lines[2];
};

} // namespace klumet
