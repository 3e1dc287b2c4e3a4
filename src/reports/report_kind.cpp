/*
 * Gives each report a priority and a short event name, both taken from one table of overloads.
 * PriorityOf and EventNameOf visit the report's variant with CKindOf and each return one half of
 * the answer, so the two cannot disagree about a report's kind. Most overloads look at the type
 * alone; a few read a field to choose between two priorities.
 */
#include "reports/report_kind.h"

namespace klumet {

namespace {

// Name views a string literal, so what EventNameOf returns stays valid after the CKind it came
// from is gone.
struct CKind {
    EPriority Priority;
    std::string_view Name;
};

// One overload for each alternative of CReport::CWhat: std::visit does not compile when one is
// missing, so a new report type must be given its kind here.
struct CKindOf {
    CKind operator()(const report::CStarted&) const { return {Info, "started"}; }
    CKind operator()(const report::CJobStart&) const { return {Info, "job-start"}; }
    CKind operator()(const report::CJobOutput& R) const {
        // A job's error output ranks apart from its standard output, though both carry the same
        // event name.
        return {R.Stderr ? Notice : Info, "output"};
    }
    CKind operator()(const report::CJobEnd& R) const {
        // Outcome decides, not the exit status alone: a run with TimedOut 30 and ExitStatus 0 is
        // Failed and so an Error, while a Stopped one stays Info.
        return {R.Outcome() == report::CJobEnd::Failed ? Error : Info, "job-end"};
    }
    CKind operator()(const report::CRewritten&) const { return {Info, "rewrite"}; }
    CKind operator()(const report::CRewriteRecovered&) const { return {Info, "rewrite"}; }
    CKind operator()(const report::CRewriteFailed&) const { return {Error, "rewrite-failed"}; }
    // Shares its name with CRewriteFailed and CRunsLost, so a filter on "rewrite-failed" finds all
    // three.
    CKind operator()(const report::CTooLargeToWrite&) const { return {Error, "rewrite-failed"}; }
    CKind operator()(const report::CRunsLost&) const { return {Error, "rewrite-failed"}; }
    CKind operator()(const report::CStatus&) const { return {Info, "status"}; }
    CKind operator()(const report::CQuitting&) const { return {Info, "quitting"}; }
    // Refused starts, and jobs that could not start.
    CKind operator()(const report::CUntrusted&) const { return {Error, "problem"}; }
    CKind operator()(const report::CLockPlanted&) const { return {Error, "problem"}; }
    CKind operator()(const report::CInUse&) const { return {Error, "problem"}; }
    CKind operator()(const report::CHardLinked&) const { return {Error, "problem"}; }
    CKind operator()(const report::CFolderNotWritable&) const { return {Error, "problem"}; }
    CKind operator()(const report::CJobNotStarted&) const { return {Error, "problem"}; }
    CKind operator()(const report::CNulInCommand&) const { return {Error, "problem"}; }
    CKind operator()(const report::CNoInterpreter&) const { return {Error, "problem"}; }
    // Only a Warning: CMetricsSink still passes reports on and tries the file again later.
    CKind operator()(const report::CMetricsNotWritten&) const { return {Warning, "problem"}; }
    CKind operator()(const report::CHookFailed&) const { return {Error, "problem"}; }
    CKind operator()(const report::CReloaded& R) const {
        // Why sets both halves, so they must be tested alike: empty gives Info and "notice", any
        // text gives Warning and "problem".
        return {R.Why.empty() ? Info : Warning, R.Why.empty() ? "notice" : "problem"};
    }
    // The file and the clock.
    CKind operator()(const report::CUnreadable&) const { return {Warning, "problem"}; }
    CKind operator()(const report::CNothingScheduled&) const { return {Warning, "problem"}; }
    CKind operator()(const report::CNoSuchEvent&) const { return {Error, "problem"}; }
    CKind operator()(const report::CRunNotRecorded&) const { return {Warning, "problem"}; }
    CKind operator()(const report::CRecovered& R) const {
        // A leftover kept under another name is raised to a Warning; an edit put back, with KeptAs
        // empty, is only a notice.
        return {R.KeptAs.empty() ? Info : Warning, R.KeptAs.empty() ? "notice" : "problem"};
    }
    CKind operator()(const report::CClockRewound&) const { return {Warning, "problem"}; }
    CKind operator()(const report::CNotOurs&) const { return {Warning, "problem"}; }
    CKind operator()(const report::CJournalUnreadable&) const { return {Warning, "problem"}; }
    CKind operator()(const report::CRunsRecovered&) const { return {Info, "notice"}; }
    CKind operator()(const report::CStaleJobNote&) const { return {Info, "notice"}; }
    CKind operator()(const report::CStaleRunKept&) const { return {Info, "notice"}; }
    CKind operator()(const report::CWatchGap&) const { return {Warning, "problem"}; }
    CKind operator()(const report::CZoneChanged&) const { return {Warning, "problem"}; }
    CKind operator()(const report::CZoneUnknown&) const { return {Warning, "problem"}; }
    CKind operator()(const report::CDropped&) const { return {Warning, "problem"}; }
    // What is worth knowing and needs nothing done.
    CKind operator()(const report::CJobWaits&) const { return {Info, "notice"}; }
    // The same kind whether the run is dropped or the running job is stopped for it; Skip is not
    // read here.
    CKind operator()(const report::CRunHeld&) const { return {Info, "notice"}; }
    CKind operator()(const report::CRunsRecorded&) const { return {Info, "notice"}; }
    CKind operator()(const report::CEarlierJob&) const { return {Info, "notice"}; }
    CKind operator()(const report::CDisplacedPutBack&) const { return {Info, "notice"}; }
};

} // namespace

// CLogSink writes this as a single digit after '0', so the values of EPriority must stay within 0
// to 9.
EPriority PriorityOf(const CReport& R) {
    return std::visit(CKindOf{}, R.What).Priority;
}

// Several report types share a name, so it tells the group a report belongs to, not its exact
// type.
std::string_view EventNameOf(const CReport& R) {
    return std::visit(CKindOf{}, R.What).Name;
}

} // namespace klumet
