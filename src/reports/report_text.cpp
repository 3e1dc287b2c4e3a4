/*
 * Turns reports into the English that people read. Sentence hands the variant inside a report to
 * CSentence, whose overload for that kind builds the text, often with Named, Span, After or
 * JobOutcome. ReportLine puts a timestamp and marker before such a text, while NextText,
 * StatusLine and ResultText word the next start, the console's status line and a job's stored
 * result. Nothing here keeps state or writes anything: the functions return new strings without a
 * line end.
 */
#include "reports/report_text.h"

#include "host/ascii.h"
#include "host/files.h"
#include "rules/clock.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace klumet {

namespace {

// "[name]" followed by Rest.
std::string Named(std::string_view Name, std::string_view Rest) {
    std::string Text = "[";
    Text += Name;
    Text += ']';
    Text += Rest;
    return Text;
}

// The visitor behind Sentence, with an overload for each kind of report. std::visit must be able
// to call it with every alternative of the variant, so a new kind does not compile until it can be
// handled here.
struct CSentence {
    std::string operator()(const report::CStarted& R) const {
        if (R.AsUser.empty()) return "klumet started";
        return "klumet started as user " + R.AsUser + ", the owner of " + R.File;
    }
    std::string operator()(const report::CUntrusted& R) const {
        return "cannot start: " + R.Why + ", and klumet runs as root: it would run " + R.File +
               "'s commands with root's rights";
    }
    std::string operator()(const report::CLockPlanted& R) const {
        return "cannot start: the lock file " + R.LockPath + " " + R.Why +
               "; klumet makes its own: remove it";
    }
    std::string operator()(const report::CUnreadable& R) const {
        return "cannot read " + R.File + ": " + R.Error;
    }
    std::string operator()(const report::CInUse& R) const {
        // A holder of 0 or less stands for a process that is not known, and the parenthesis is
        // then left out.
        return "cannot start: " + R.File + " is in use by another klumet" +
               (R.Holder > 0 ? " (process " + std::to_string(R.Holder) + ")" : "");
    }
    std::string operator()(const report::CHardLinked& R) const {
        return "cannot start: " + R.File + " has " + std::to_string(R.Links) +
               " hard links: a rewrite would leave the other names with the old text, and a "
               "klumet on another name would run the same jobs again; keep one name (a "
               "symbolic link to it is fine)";
    }
    std::string operator()(const report::CFolderNotWritable& R) const {
        return "cannot start: the folder of " + R.File + " cannot be written (" + R.Error +
               "), so no run could be recorded";
    }
    std::string operator()(const report::CWatchGap& R) const {
        return "the watch of " + R.File + " is not whole (" + R.Why + "); it is looked at every " +
               std::to_string(R.Every) + " s instead";
    }
    std::string operator()(const report::CJobStart& R) const {
        // The text is gathered in a string of its own because Named takes a view: Rest has to live
        // until Named has copied it.
        std::string Rest = " started: ";
        Rest += R.Command;
        return Named(R.Name, Rest);
    }
    std::string operator()(const report::CJobNotStarted& R) const {
        // An empty Program is the case of an unset COMSPEC; Error is not used then, as there was
        // no program to try.
        if (R.Program.empty()) return "cannot start the command interpreter: COMSPEC is not set";
        return "cannot start " + R.Program + ": " + R.Error;
    }
    std::string operator()(const report::CReloaded& R) const {
        // The count belongs to whichever schedule is in force: the new one when Why is empty, the
        // old one when Why tells what kept the altered file from being taken.
        const std::string Events =
            std::to_string(R.Events) + (R.Events == 1 ? " event" : " events");
        if (R.Why.empty()) return "config file altered: read again, " + Events + " scheduled";
        return "config file altered, but " + R.Why + ": the old schedule of " + Events + " runs on";
    }
    std::string operator()(const report::CHookFailed& R) const {
        return "[" + R.Name + "] hook failed: " + R.How;
    }
    std::string operator()(const report::CMetricsNotWritten& R) const {
        return "cannot write the metrics file " + R.Path + ": " + R.Why;
    }
    std::string operator()(const report::CNoInterpreter& R) const {
        if (R.Program.empty())
            return "COMSPEC is not set: no job can start until it names the command "
                   "interpreter (COMSPEC=/bin/sh)";
        return "COMSPEC is " + R.Program + ", which cannot be run (" + R.Why +
               "): no job can start";
    }
    std::string operator()(const report::CNulInCommand& R) const {
        return Named(R.Name, " not started: its command holds a NUL byte, and the text after it "
                             "would be lost");
    }
    std::string operator()(const report::CTooLargeToWrite& R) const {
        // The shift by 20 divides by 1048576 and rounds down: a limit of 16777216 bytes would read
        // as 16 MiB, and one that is not a whole number of MiB would be shown too small.
        return "cannot rewrite " + R.File + ": it would be " + std::to_string(R.Bytes) +
               " bytes, more than the " + std::to_string(MaxConfigBytes >> 20) +
               " MiB klumet reads; the old file stays and this run is not recorded";
    }
    std::string operator()(const report::CJobEnd& R) const {
        std::string Rest;
        // The verdict comes from the report's Outcome, not from the exit status read here. A value
        // outside the three cases would leave Rest empty, and the sentence would be just "[name]".
        switch (R.Outcome()) {
        case report::CJobEnd::Ended:
            Rest = " ended: " + JobOutcome(R.ExitStatus, R.Signal, R.Seconds);
            break;
        case report::CJobEnd::Failed:
            Rest = " failed: ";
            // A time limit that ran out is told first, with the real end in brackets. TimedOut
            // 600, Signal "SIGKILL" and 600.3 seconds give "failed: timed out after 600 s (killed
            // by SIGKILL after 600.3 s)".
            if (R.TimedOut > 0)
                Rest += "timed out after " + std::to_string(R.TimedOut) + " s (" +
                        JobOutcome(R.ExitStatus, R.Signal, R.Seconds) + ")";
            else
                Rest += JobOutcome(R.ExitStatus, R.Signal, R.Seconds);
            break;
        // Being replaced is told only while StoppedWith is empty; otherwise klumet's own stop
        // takes precedence. That text names the signal that ended the job, or StoppedWith when
        // there is none: "SIGTERM" and 3.2 seconds give "stopped: SIGTERM from klumet's own stop
        // after 3.2 s".
        case report::CJobEnd::Stopped:
            // klumet's own stop, also of a job being replaced: no next run follows.
            if (R.Replaced && R.StoppedWith.empty())
                Rest = " stopped: " + JobOutcome(R.ExitStatus, R.Signal, R.Seconds) +
                       ", replaced by its next run";
            else
                Rest = " stopped: " + (R.Signal.empty() ? R.StoppedWith : R.Signal) +
                       " from klumet's own stop" + After(R.Seconds);
            break;
        }
        return Named(R.Name, Rest);
    }
    std::string operator()(const report::CJobWaits& R) const {
        // Two jobs are named, the one that holds things up first: "[a] still running after 5 m 3
        // s; [b] waits".
        std::string Text = Named(R.Running, " still running after " + Span(R.RunningSeconds));
        Text += "; ";
        return Text + Named(R.Waiting, " waits");
    }
    std::string operator()(const report::CRunHeld& R) const {
        return Named(R.Name,
                     " still running after " + Span(R.RunningSeconds) +
                         (R.Skip ? "; this run is skipped" : "; it is stopped for its next run"));
    }
    std::string operator()(const report::CRewritten&) const { return "config rewritten"; }
    std::string operator()(const report::CRewriteFailed& R) const {
        return "cannot rewrite " + R.File + ": " + R.Error + " (retrying)";
    }
    std::string operator()(const report::CRewriteRecovered& R) const {
        return R.File + " rewritten after " + std::to_string(R.Failures) +
               (R.Failures == 1 ? " failed attempt" : " failed attempts");
    }
    std::string operator()(const report::CRunsRecorded& R) const {
        return "the edit of " + R.File + " is kept; " + std::to_string(R.Count) +
               (R.Count == 1 ? " run is" : " runs are") + " recorded in it";
    }
    std::string operator()(const report::CRunNotRecorded& R) const {
        if (R.SetByUser)
            return Named(R.Name, " ran, but its last-performed was changed in the edited " +
                                     R.File + ": that value stays");
        return Named(R.Name, " ran, but the edited " + R.File +
                                 " has no section of that name: the run is not recorded");
    }
    std::string operator()(const report::CRunsLost& R) const {
        // An empty Error means that no operation failed and the file merely changed too often;
        // with an Error, the write itself is to blame.
        if (R.Error.empty())
            return R.File + " kept changing: the runs of this pass are not recorded";
        return "cannot record the runs into the edited " + R.File + ": " + R.Error;
    }
    std::string operator()(const report::CStatus& R) const {
        return StatusText(R.SmallestWait, R.Sleep);
    }
    std::string operator()(const report::CJobOutput& R) const {
        std::string Text;
        for (const std::string& Line : R.Lines) {
            // The break goes between lines, so the text has none at its end. Testing Text works
            // even for empty output lines, since OutputLine returns at least the brackets and the
            // colon. A report without lines gives an empty sentence.
            if (!Text.empty()) Text += '\n';
            Text += OutputLine(R.Name, R.Stderr, Line);
        }
        return Text;
    }
    std::string operator()(const report::CNoSuchEvent& R) const {
        return "cannot run [" + R.Name + "]: " + R.File + " has no event of that name";
    }
    std::string operator()(const report::CNothingScheduled& R) const {
        return "nothing is scheduled: " + R.Why;
    }
    std::string operator()(const report::CRecovered& R) const {
        if (R.Restored)
            return "an edit of " + R.File +
                   " that an interrupted rewrite had displaced is put back: it wins";
        return "an interrupted rewrite left a copy of " + R.File +
               " that differs from it and cannot be told apart; it is kept as " + R.KeptAs;
    }
    std::string operator()(const report::CNotOurs& R) const {
        std::string Names;
        for (size_t I = 0; I < R.Names.size(); ++I) {
            // The last name is joined by "and", those before it by commas. With three names, I = 1
            // gives ", " because 2 is not 3, and I = 2 gives " and ": "a, b and c". The sentences
            // below need at least one name to make sense.
            if (I > 0) Names += I + 1 == R.Names.size() ? " and " : ", ";
            Names += R.Names[I];
        }
        if (R.Names.size() == 1)
            return Names + " beside " + R.File +
                   " looks like a rewrite's temporary file, but no journal of klumet's names it: "
                   "it is left alone";
        return Names + " beside " + R.File +
               " look like a rewrite's temporary files, but no journal of klumet's names them: "
               "they are left alone";
    }
    std::string operator()(const report::CJournalUnreadable& R) const {
        std::string Text = "the journal in " + R.LockPath + " cannot be read (" + R.Why + "): ";
        Text += R.KeptAs.empty() ? "it could not be kept either" : "it is kept as " + R.KeptAs;
        Text += ", and klumet starts without it";
        return Text;
    }
    std::string operator()(const report::CRunsRecovered& R) const {
        if (R.Count == 1)
            return "1 run that a killed klumet had not recorded in " + R.File +
                   " counts as done: it is recorded now";
        return std::to_string(R.Count) + " runs that a killed klumet had not recorded in " +
               R.File + " count as done: they are recorded now";
    }
    std::string operator()(const report::CStaleJobNote& R) const {
        return "the lock file names a job of an earlier klumet (process group " +
               std::to_string(R.Group) +
               "), but that group now belongs to another process: it is not waited for";
    }
    std::string operator()(const report::CStaleRunKept& R) const {
        return Named(R.Name, " the saved " + R.File +
                                 " brings back a last run that klumet has since replaced by a "
                                 "later one: the later run is kept");
    }
    std::string operator()(const report::CEarlierJob& R) const {
        // The order matters: several ended jobs, then one ended job, then a job that still runs.
        // Group is used only in the last case.
        if (R.Ended && R.Jobs > 1)
            return "the " + std::to_string(R.Jobs) +
                   " jobs of an earlier klumet have ended; the schedule goes on";
        if (R.Ended) return "the job of an earlier klumet has ended; the schedule goes on";
        return "a job of an earlier klumet still runs (process group " + std::to_string(R.Group) +
               "): nothing runs before it ends";
    }
    std::string operator()(const report::CDisplacedPutBack& R) const {
        return "a write into " + R.File +
               " landed in the copy the rewrite replaced: it is put back, and wins";
    }
    // Appended piece by piece: GCC 12 at -O3 warns falsely about chains of +.
    std::string operator()(const report::CClockRewound& R) const {
        std::string Text = "the clock was ahead:";
        // Either half may be missing, and the semicolon is written only when both are there. Rules
        // 2, Longest 7800 and LastRuns 1 give "2 rules moved back by up to 2 h 10 m to their first
        // start from now; 1 last run was later than now and counts as now".
        if (R.Rules > 0) {
            Text += ' ';
            Text += std::to_string(R.Rules);
            Text += R.Rules == 1 ? " rule" : " rules";
            Text += " moved back by up to ";
            Text += Span(R.Longest);
            Text +=
                R.Rules == 1 ? " to its first start from now" : " to their first start from now";
            if (R.LastRuns > 0) Text += ';';
        }
        if (R.LastRuns > 0) {
            Text += ' ';
            Text += std::to_string(R.LastRuns);
            Text += R.LastRuns == 1 ? " last run was later than now and counts as now"
                                    : " last runs were later than now and count as now";
        }
        return Text;
    }
    std::string operator()(const report::CZoneUnknown& R) const {
        return "[" + R.Event + "] tz=" + R.Zone + ": " + R.Why + ": the event does not run";
    }
    std::string operator()(const report::CZoneChanged& R) const {
        return "the time zone changed (" + R.File +
               "): the local time is read in the new zone, and the rules move with it as for a "
               "clock that was set";
    }
    std::string operator()(const report::CDropped& R) const {
        std::string Text;
        if (R.OutputLines > 0) {
            Text = std::to_string(R.OutputLines);
            Text += R.OutputLines == 1 ? " line" : " lines";
            Text += " of job output";
            if (R.Count > 0) Text += " and ";
        }
        if (R.Count > 0) {
            Text += std::to_string(R.Count);
            Text += R.Count == 1 ? " report" : " reports";
        }
        // The verb follows the sum of both counts, not the last noun: one line and one report make
        // 2, hence "1 line of job output and 1 report were dropped". Only a sum of exactly 1 takes
        // "was".
        Text += R.Count + R.OutputLines == 1 ? " was" : " were";
        Text += " dropped: nobody read the output";
        return Text;
    }
    std::string operator()(const report::CQuitting& R) const {
        // Any reason other than Interrupted reads as an altered config file, so a new reason needs
        // a branch of its own here.
        return R.Why == report::CQuitting::Interrupted ? "quitting: program raised EControlC"
                                                       : "quitting: config file altered";
    }
};

} // namespace

std::string Sentence(const CReport& R) {
    return std::visit(CSentence{}, R.What);
}

std::string ReportLine(CSeparators Sep, std::string_view Marker, EpochSeconds T,
                       std::string_view Text) {
    // Text is added as it stands. If it holds line breaks, as the sentence for a job's output can,
    // only its first line carries the timestamp and the marker.
    std::string Line = Timestamp(Sep, T);
    Line += ' ';
    Line += Marker;
    Line += ' ';
    Line += Text;
    return Line;
}

// "2 h 10 m", "5 m 3 s", "42 s".
std::string Span(int64_t S) {
    // Days start at two, which spares a singular form: 172799 s still reads "47 h 59 m" and 172800
    // s reads "2 days". The rest of a day is dropped, so 259199 s is also "2 days".
    if (S >= 2 * 86400) return std::to_string(S / 86400) + " days";
    // The remainder is taken before the division: 7800 % 3600 is 600, and 600 / 60 gives the 10 of
    // "2 h 10 m". Seconds left over are dropped. A negative span passes all these tests and is
    // written in plain seconds.
    if (S >= 3600) return std::to_string(S / 3600) + " h " + std::to_string(S % 3600 / 60) + " m";
    if (S >= 60) return std::to_string(S / 60) + " m " + std::to_string(S % 60) + " s";
    return std::to_string(S) + " s";
}

std::string OutputLine(std::string_view Name, bool Stderr, std::string_view Line) {
    std::string Text = Named(Name, Stderr ? " stderr: " : ": ");
    Text += Line;
    return Text;
}

std::string NextText(CSeparators Sep, const report::CStatus& R, EpochSeconds From) {
    // MaxSeconds marks a next start that has no time. It has to be caught before the timestamps
    // below, which would print it as a real date. Whether a job is named then tells a schedule
    // that is over from one that waits for a running job.
    if (R.NextAt == MaxSeconds && R.NextJob.empty()) return "next: nothing is due again";
    if (R.NextAt == MaxSeconds) {
        std::string Text = "next: ";
        Text += Named(R.NextJob, " once a running job ends");
        return Text;
    }
    std::string Text = "next: ";
    Text += Named(R.NextJob, " at ");
    // With a zone, the time shown is NextZoneAt, followed by the zone's name; without one it is
    // NextAt. The wait further down is counted from NextAt in both cases, so both must stand for
    // the same moment.
    if (R.NextZone.empty()) {
        Text += Timestamp(Sep, R.NextAt);
    } else {
        Text += Timestamp(Sep, R.NextZoneAt);
        Text += ' ';
        Text += R.NextZone;
    }
    Text += " (in ";
    // The difference is taken in 64 bits and held at 0, so a start that is already past reads "(in
    // 0 s)". A start 18180 s ahead gives 5 hours and 180 s over, hence "(in 5 h 3 m)".
    Text += Span(std::max<int64_t>(int64_t{R.NextAt} - From, 0));
    Text += ')';
    return Text;
}

std::string StatusText(int32_t SmallestWait, int32_t Sleep) {
    std::string Text;
    AppendInt(Text, SmallestWait);
    Text += "s till next possible event (sleeping ";
    AppendInt(Text, Sleep);
    Text += "s)";
    return Text;
}

std::string StatusLine(const std::string& Stamp, std::string_view Marker, int32_t SmallestWait,
                       int32_t Sleep) {
    // The carriage return takes the cursor back to the start of the line, so that a new status
    // overwrites the one before it.
    std::string Line = "\r" + Stamp + " ";
    Line += Marker;
    Line += ' ';
    Line += StatusText(SmallestWait, Sleep);
    // The blanks wipe up to three characters left over from a longer status, and the backspaces
    // put the cursor back behind the text. Going from 10 s to 9 s in both numbers shortens the
    // line by two.
    Line += "   \b\b\b";
    return Line;
}

std::string After(double Seconds) {
    // Rounding to whole tenths comes before the split, so that a carry reaches the seconds: 59.96
    // becomes 600 tenths and reads "60.0", not "59.10". A negative duration counts as 0. Writing
    // two integers also keeps the dot whatever the locale.
    const long long Tenths = std::llround(std::max(Seconds, 0.0) * 10);
    return " after " + std::to_string(Tenths / 10) + "." + std::to_string(Tenths % 10) + " s";
}

std::string ResultText(const report::CJobEnd& R) {
    std::string Text;
    // A timeout hides all else: the exit status, the signal and the measured time are left out,
    // whatever the outcome. The sentence for a job's end differs, as it tells of a timeout only
    // for a failed job and adds the real end.
    if (R.TimedOut > 0) {
        Text = "timed out after ";
        AppendInt(Text, R.TimedOut);
        Text += " s";
        return Text;
    }
    if (R.Signal.empty()) {
        Text = "exit ";
        AppendInt(Text, R.ExitStatus);
    } else {
        Text = "killed by ";
        Text += R.Signal;
    }
    // The note on a stop stands before the duration: "SIGTERM" and 3.2 seconds give "killed by
    // SIGTERM (klumet's own stop) after 3.2 s". As in the sentence for a job's end, a replacement
    // counts only while StoppedWith is empty.
    if (R.Outcome() == report::CJobEnd::Stopped)
        Text += R.Replaced && R.StoppedWith.empty() ? " (replaced by its next run)"
                                                    : " (klumet's own stop)";
    Text += After(R.Seconds);
    return Text;
}

std::string JobOutcome(int ExitStatus, std::string_view Signal, double Seconds) {
    // A signal takes precedence over the exit status, which is then not shown. The view is copied
    // into a string because + does not join a literal and a string_view.
    std::string Text = Signal.empty() ? "exit status " + std::to_string(ExitStatus)
                                      : "killed by " + std::string(Signal);
    return Text + After(Seconds);
}

} // namespace klumet
