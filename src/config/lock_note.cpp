/*
 * Turns a lock note into tab-separated lines and back, and tells whether a noted job is still
 * alive. NoteText writes one line for each job and run, and ReadNote splits the text at line feeds
 * and hands each line to ReadLine. The word and the number of fields decide how a line is read, so
 * writer and reader must change together.
 */
#include "config/lock_note.h"

#include "host/lock_text.h"

#include <charconv>
#include <limits>

namespace klumet {

namespace {

// The whole field must be one number: blanks, a plus sign or trailing text fail. V is read as 64
// bits and checked against T's range before the cast, and Value is untouched on failure.
template <class T> bool Signed(std::string_view Field, T& Value, int64_t Least) {
    const char* End = Field.data() + Field.size();
    int64_t V = 0;
    const auto [Ptr, Err] = std::from_chars(Field.data(), End, V);
    if (Field.empty() || Err != std::errc() || Ptr != End || V < Least ||
        V > std::numeric_limits<T>::max())
        return false;
    Value = static_cast<T>(V);
    return true;
}

bool Seconds(std::string_view Field, EpochSeconds& Value) {
    return Signed(Field, Value, std::numeric_limits<EpochSeconds>::min());
}

std::string ReadLine(std::string_view Line, CLockNote& Note) {
    const std::vector<std::string_view> F = TabFields(Line);
    if (F[0] == "job" && F.size() == 2) { // an earlier klumet's: the group only
        CJobNote J;
        if (!Signed(F[1], J.Group, 2)) return "a job's process group is not a number";
        Note.Jobs.push_back(std::move(J));
        return {};
    }
    if (F[0] == "job" && F.size() == 5) {
        CJobNote J;
        if (!Signed(F[1], J.Group, 2)) return "a job's process group is not a number";
        // LeaderStart keeps its -1 when the field is "-", the form NoteText gives an unknown
        // start.
        if (F[2] != "-" && !Signed(F[2], J.LeaderStart, 0))
            return "a job's start time is not a number";
        if (!Seconds(F[3], J.Ran)) return "a job's run is not a time";
        if (!UnescapeField(F[4], J.Event)) return "a job's event name is not escaped";
        Note.Jobs.push_back(std::move(J));
        return {};
    }
    if (F[0] == "run" && F.size() == 4) {
        CRunRecord R;
        if (!Seconds(F[1], R.Expected) || !Seconds(F[2], R.Ran))
            return "a run's time is not a time";
        if (!UnescapeField(F[3], R.Name) || R.Name.empty())
            return "a run's event name is not escaped";
        Note.Runs.push_back(std::move(R));
        return {};
    }
    return "a line is none that klumet writes";
}

} // namespace

std::string NoteText(const CLockNote& Note) {
    std::string Text;
    for (const CJobNote& J : Note.Jobs)
        Text += "job\t" + std::to_string(J.Group) + "\t" +
                (J.LeaderStart >= 0 ? std::to_string(J.LeaderStart) : std::string("-")) + "\t" +
                std::to_string(J.Ran) + "\t" + EscapeField(J.Event) + "\n";
    for (const CRunRecord& R : Note.Runs)
        Text += "run\t" + std::to_string(R.Expected) + "\t" + std::to_string(R.Ran) + "\t" +
                EscapeField(R.Name) + "\n";
    return Text;
}

bool JobStillRuns(const CJobNote& Job, const CProcesses& Processes) {
    if (!Processes.GroupAlive(Job.Group)) return false;
    const int64_t Began = Processes.StartTime(Job.Group);
    // A start time unknown on either side counts as still running. With 500 noted, a leader that
    // began at 900 is another process, so the answer is false.
    return Job.LeaderStart < 0 || Began < 0 || Began == Job.LeaderStart;
}

std::string ReadNote(std::string_view Text, CLockNote& Note) {
    Note = {};
    // Filled apart from Note, so that a bad line after good ones leaves Note empty.
    CLockNote Read;
    for (size_t At = 0; At < Text.size();) {
        const size_t Eol = Text.find('\n', At);
        // A cut line could still parse: "job", a tab and 8123 cut to 81 would name another group.
        // Empty text never gets here and is a valid, empty note.
        if (Eol == std::string_view::npos) return "its last line is cut short";
        if (std::string Why = ReadLine(Text.substr(At, Eol - At), Read); !Why.empty()) return Why;
        At = Eol + 1;
    }
    Note = std::move(Read);
    return {};
}

} // namespace klumet
