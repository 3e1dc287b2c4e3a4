// A job's captured output cut into whole lines for the log: a line ends at
// LF (a CR before it goes), a line longer than MaxLine bytes is cut there
// with a mark and the rest of it dropped, and an unfinished last line is
// closed when the job ends. What is kept between two takes is at most one
// line's worth.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace klumet {

class COutputLines {
  public:
    static constexpr size_t MaxLine = 4096;
    static constexpr std::string_view CutMark = " [cut]";

    // Adds Bytes; every line they complete is appended to Lines.
    void Add(std::string_view Bytes, std::vector<std::string>& Lines);
    // The unfinished last line, when there is one.
    void Close(std::vector<std::string>& Lines);

  private:
    std::string Partial;
    bool Cut = false; // the line was cut: drop up to its end
};

} // namespace klumet
