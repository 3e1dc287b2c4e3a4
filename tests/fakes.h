// One fake for each role of the host, for fast, deterministic tests: a clock
// that waits advance, recorded console bytes and commands, files in a map,
// and failures on request. A test builds only the fakes it needs; CFakeHost
// bundles them all for the scheduler.
#pragma once

#include "host/host.h"
#include "host/posix_files.h"
#include "host/zone.h"
#include "rules/time_base.h"

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace klumet {

class CFakeInterrupts : public CInterrupts {
  public:
    bool Interrupt = false; // an interrupt has come (set directly, or by Raise)
    bool Told = false;      // the waiter has told of it
    unsigned Signals = 0;   // what the waiter tells (SIGINT when none was raised)
    void Raise(unsigned SignalBits) { Interrupt = true, Told = false, Signals |= SignalBits; }
    bool Seen() const override { return Interrupt; }
    bool Pending() override { return Interrupt; }
};

class CFakeClock : public CClock {
  public:
    // Wall clock: local seconds since 1970 and the fraction of the second.
    int64_t WallSec = 0;
    int64_t WallNanos = 0;
    int64_t MonoNs = 1000000000000; // independent of the wall clock

    void SetTime(EpochSeconds T, int64_t Nanos = 0) {
        WallSec = T;
        WallNanos = Nanos;
    }
    EpochSeconds Now() const { return Clamp(WallSec); }
    void Advance(int64_t Ns);
    // From now on the wall clock is the zone's reading of a real clock that
    // shows Utc now, and jumps where the zone does.
    void FollowZone(const CZone& TheZone, int64_t Utc);

    CLocalTime LocalDateTime() override;
    int64_t MonotonicNs() override { return MonoNs; }
    int64_t MonoNsAt(int64_t Local) override;
    int64_t Offset = 0; // from UTC, in seconds
    // Without a zone Offset; with one, the offset at the earliest real moment
    // near now at which the clock shows Local.
    int64_t UtcOffsetAt(int64_t Local) override;
    std::string NewZone; // the zone file, told once, when the test swapped it
    int ZoneLooks = 0;   // the calls of ZoneChanged
    std::string ZoneChanged() override {
        ++ZoneLooks;
        return std::exchange(NewZone, {});
    }

  private:
    int64_t RealSec() const { return RealBase + (MonoNs - MonoBase) / 1000000000; }
    const CZone* Zone = nullptr;
    int64_t RealBase = 0, MonoBase = 0;
};

// Waits without real time: the clock jumps to whichever comes first, the
// deadline, a running job's end, or the next happening of the script.
// A wait with no job running is a sleep, and is recorded as one.
class CFakeWaiter : public CWaiter {
  public:
    CFakeWaiter(CFakeClock& Time, CFakeInterrupts& Signals) : Clock(Time), Interrupts(Signals) {}

    // What comes from outside while klumet waits, at a moment of the
    // monotonic clock: an interrupt (Wake.Signals), a stop of a job (of
    // Wake.Job, or of the first that runs), a step of the wall clock (to
    // SetWallSec) or a change of the watched file (told only while a watch
    // is on). Act, when set, is done at that moment (the edit itself, say).
    struct CHappening {
        int64_t AtNs;
        CWake Wake;
        int64_t SetWallSec = -1;
        std::function<void()> Act = {};
    };
    std::vector<CHappening> Script;
    // The jobs the runner started, in the order of their starts, and when
    // each ends by itself.
    struct CJob {
        CJobHandle Handle;
        int64_t EndNs;
        bool OutputWaits = false; // its captured output waits to be taken
        bool Stopped = false;     // it was stopped and that is not told yet
        bool EndTold = false;     // its end has been told
    };
    std::vector<CJob> Jobs;
    CJob* Find(CJobHandle Job);

    std::vector<int64_t> SleepsNs; // the length of every sleep
    std::function<void()> OnSleep; // called after each sleep
    int SleepLimit = 1000;         // interrupt after so many sleeps
    std::vector<CWake::EWhy> Told; // every answer, in order
    // The job each answer named.
    std::vector<CJobHandle> ToldJobs;

    bool CanWatch = false;   // a file watch can be set up
    std::string WatchedPath; // what the last Watch asked for
    std::string Gap;         // why a part of the watch is missing, when one is

    CWake Wait(int64_t DeadlineMonoNs) override;
    bool Watch(const std::string& Path) override;
    std::string WatchGap() const override { return Gap; }
    // A whole watch of the zone's file, which tells a change as a step of
    // the wall clock (a ClockSet of the script); none by default.
    bool WatchesZone = false;
    bool ZoneMayHaveChanged() override { return !WatchesZone || std::exchange(ZoneLook, false); }

  private:
    // What holds now, in the order the waiter tells it; false when nothing does.
    bool Due(int64_t DeadlineMonoNs, CWake& Wake);
    CFakeClock& Clock;
    CFakeInterrupts& Interrupts;
    bool Stepped = false; // the wall clock was set, not told yet
    bool Changed = false; // the watched file changed, not told yet
    bool ZoneLook = true; // a step of the clock came since ZoneMayHaveChanged last said
};

class CFakeConsole : public CConsole {
  public:
    std::string Out;
    void Write(std::string_view Bytes) override { Out.append(Bytes); }
    std::string_view Marker() const override { return "\xFE"; }
    bool IsJournal = false;
    bool Journal() const override { return IsJournal; }
};

class CFakeEnvironment : public CEnvironment {
  public:
    std::map<std::string, std::string> Vars;
    std::string Value(std::string_view Name) override;
    // Programs that cannot be run, and why; every other one can.
    std::map<std::string, std::string> Unrunnable;
    std::string ProgramProblem(const std::string& Program) override {
        const auto It = Unrunnable.find(Program);
        return It == Unrunnable.end() ? std::string() : It->second;
    }
};

// A job takes DurationNs after OnRun, unless a signal ends it first. How a
// job ends is taken from the settings at its start, so that jobs that run at
// once can each end their own way.
class CFakeRunner : public CCommandRunner {
  public:
    CFakeRunner(CFakeClock& Time, CFakeWaiter& Wait) : Clock(Time), Waiter(Wait) {}
    struct CRun {
        std::string Program;
        std::vector<std::string> Args;
        EpochSeconds At;
        CJobPlace Place = {};
    };
    std::vector<CRun> Runs;
    std::function<void()> OnRun; // a command's side effects (and the time it takes)
    std::string StartError;      // when set, programs fail to start
    std::string RunError;        // when set, a started job's program is found not run at its end
    int ExitStatus = 0;          // how every command ends
    std::string Signal;
    int64_t DurationNs = 0;
    bool DiesOnSignal = false;      // a signal passed on ends the job at once
    std::vector<unsigned> PassedOn; // the signals passed on, one entry a time
    int Kills = 0, Stops = 0, Terminates = 0;
    bool DiesOnTerminate = true; // the time limit's SIGTERM ends the job

    CJobStart Start(const std::string& Program, const std::vector<std::string>& Args,
                    const CJobPlace& Place = {}) override;
    // The program "runs" here: it is recorded, and OnRun is called.
    std::string Release(CJobHandle Job) override;
    void PassOn(CJobHandle Job, unsigned Signals) override;
    void Terminate(CJobHandle Job) override;
    void Kill(CJobHandle Job) override;
    void FollowStop(CJobHandle) override { ++Stops; }
    CRunResult Finish(CJobHandle Job) override;
    // 4242 for the first job, 4243 for the second, ...
    long JobGroup(CJobHandle Job) const override;
    bool GroupAlive(long Group) const override { return Group != 0 && Group == AliveGroup; }
    long AliveGroup = 0; // a group of an earlier klumet's that still lives
    // What every job writes, one take at a time, when its output is captured.
    std::vector<CJobOutput> Output;
    bool Capturing = false;
    void CaptureOutput(bool On) override { Capturing = On; }
    CJobOutput TakeOutput(CJobHandle Job) override;

  private:
    struct CJob {
        CJobHandle Handle;
        int ExitStatus;
        std::string Signal;
        bool DiesOnSignal, DiesOnTerminate;
        size_t Taken = 0; // of Output
        std::string EndedBy = {}, StoppedWith = {};
        CRun Held = {}; // what runs at the release
    };
    CJob* Find(CJobHandle Job);
    void EndNow(CJob& Job, const char* By);
    CFakeClock& Clock;
    CFakeWaiter& Waiter;
    std::vector<CJob> Jobs; // those that run
    uint64_t Started = 0;   // jobs so far
};

// Files in memory. Every write gives the file a new stamp.
class CMemoryFiles : public CFiles {
  public:
    int FailReplaces = 0; // so many Replace attempts fail first
    std::string FailReason = "Permission denied";
    int ReplaceAttempts = 0;
    int Reads = 0;
    uint64_t Links = 1;      // the hard links every file has
    std::string NotWritable; // the reason CheckWritable gives, when set
    long LockHolder = 0;     // another klumet holds the lock, when set
    std::string Note;        // the lock file's note, as an earlier holder left it
    // The names that are folders.
    std::vector<std::string> Folders;
    void SetNote(const std::string& Text) override { Note = Text; }

    void Write(const std::string& Path, const std::string& Text);
    // An edit that keeps the file's stamp (cp -p, touch -r, coarse times).
    void WriteKeepingStamp(const std::string& Path, const std::string& Text) {
        Files[Path].Text = Text;
    }
    void Remove(const std::string& Path) { Files.erase(Path); }
    std::string Text(const std::string& Path) const;

    CStamp Stamp(const std::string& Path) override;
    CReadResult Read(const std::string& Path) override;
    CReplaceResult Replace(const std::string& Path, std::string_view Text, const CStamp& Expected,
                           const CContent* Content = nullptr) override;
    std::string CheckWritable(const std::string&) override { return NotWritable; }
    std::string FailWholeWrites; // the reason WriteWhole gives, when set
    std::string WriteWhole(const std::string& Path, std::string_view Text) override {
        if (!FailWholeWrites.empty()) return FailWholeWrites;
        Write(Path, std::string(Text));
        return {};
    }
    // What the lock's journal held, as an earlier holder left it.
    bool Journaled = false;
    CRewriteFacts Journal;
    std::string JournalError;
    CLockResult Lock(const std::string&) override;
    // Names beside a file are files of their own: "klumet.cfg" has
    // ".klumet.cfg.abc" beside it (in its folder, when it has one).
    static std::string Beside(const std::string& Path, const std::string& Name);
    CBeside LookBeside(const std::string& Path, const std::string& Name,
                       bool WithText = true) override;
    std::vector<std::string> NamesBeside(const std::string& Path,
                                         const std::string& Prefix) override;
    std::string RemoveBeside(const std::string& Path, const std::string& Name) override;
    std::string PutBack(const std::string& Path, const std::string& Name) override;
    std::string KeepAs(const std::string& Path, const std::string& Name, const std::string& To,
                       std::string_view Text = {}) override;
    // The inode-like number of the file at Path now (0: none).
    uint64_t Inode(const std::string& Path) const;

  private:
    struct CFile {
        std::string Text;
        uint64_t Version;
    };
    std::map<std::string, CFile> Files;
    uint64_t NextVersion = 1;
};

class CFakeRandom : public CRandom {
  public:
    std::vector<uint32_t> Draws;
    uint32_t Below(uint32_t N) override;

  private:
    uint32_t State = 12345;
};

class CFakeIdentity : public CIdentity {
  public:
    bool IsRoot = false;
    long Became = -1; // the uid taken
    bool Root() const override { return IsRoot; }
    std::string Become(long Uid, std::string& Name) override {
        Became = Uid, Name = "user" + std::to_string(Uid), IsRoot = false;
        return {};
    }
};

// Process groups that live, and their leaders' start times.
class CFakeProcesses : public CProcesses {
  public:
    std::map<long, int64_t> Alive; // group -> its leader's start time (-1: not told)
    bool GroupAlive(long Group) const override { return Alive.count(Group) > 0; }
    int64_t StartTime(long Pid) const override {
        const auto It = Alive.find(Pid);
        return It == Alive.end() ? -1 : It->second;
    }
    std::map<long, EProcessState> States; // a process not named here: not known
    EProcessState State(long Pid) const override {
        const auto It = States.find(Pid);
        return It == States.end() ? EProcessState::Unknown : It->second;
    }
};

// Zones by name, each from a rule in the form of TZ: Europe/Berlin,
// America/New_York, Asia/Tokyo and Etc/UTC from the start.
class CFakeZones : public CZones {
  public:
    CFakeZones();
    std::map<std::string, std::string, std::less<>> Rules;
    bool Read(std::string_view Name, CZoneData& Data, std::string& Why) const override;
};

class CFakeHost {
  public:
    CFakeHost();
    CFakeHost(const CFakeHost&) = delete;
    CFakeHost& operator=(const CFakeHost&) = delete;

    CFakeInterrupts Interrupts;
    CFakeClock Clock;
    CFakeWaiter Waiter{Clock, Interrupts};
    CFakeConsole Console;
    CMemoryFiles Files;
    CFakeRunner Runner{Clock, Waiter};
    CFakeEnvironment Env;
    CFakeRandom Random;
    CFakeIdentity Identity;
    CSeparators Separators;
    CFakeProcesses Processes;
    CFakeZones Zones;
    CFiles* FilesRole = &Files; // the files the scheduler sees

    std::function<void(CFakeHost&)> OnSleep, OnRun;

    operator CHost() {
        return CHost{Clock,      Waiter, Console,  *FilesRole, Runner,    Env,
                     Interrupts, Random, Identity, Separators, Processes, Zones};
    }
};

// The fake host with real files, replaced through the given system calls.
class CDiskFakeHost : public CFakeHost {
  public:
    explicit CDiskFakeHost(CSysCalls& Calls = CSysCalls::Real()) : Disk(Calls) {
        FilesRole = &Disk;
    }
    CPosixFiles Disk;
};

// Console text with the marker byte shown as "#" and CR LF as "\n", for
// readable expectations.
std::string Readable(const std::string& Console);

} // namespace klumet
