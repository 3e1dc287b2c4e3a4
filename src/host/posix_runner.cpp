#include "host/posix_runner.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace klumet {

namespace {

// Gives the terminal on standard input to a process group. A process that is
// not in the foreground gets SIGTTOU for this, so it is blocked meanwhile.
// Only async-signal-safe calls: a child uses it before its exec.
void ForegroundTo(pid_t Group) {
    sigset_t Ttou, Old;
    sigemptyset(&Ttou);
    sigaddset(&Ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &Ttou, &Old);
    (void)tcsetpgrp(STDIN_FILENO, Group);
    sigprocmask(SIG_SETMASK, &Old, nullptr);
}

// Why a start failed: the step, and the system's error.
struct CSpawnError {
    int Errno = 0;
    bool InFolder = false; // the job's folder could not be entered
};

// Whether the lock file's note (up to its "end" line) has a line
// "job<TAB>Pid<TAB>...": klumet wrote it before it would let the job go.
// Only async-signal-safe calls: a held child asks when klumet is gone.
bool NotedAsJob(int Note, pid_t Pid) {
    if (Note < 0) return false;
    char Want[32] = "job\t";
    size_t Length = 4;
    char Digits[24];
    size_t N = 0;
    for (auto P = static_cast<unsigned long>(Pid); N == 0 || P > 0; P /= 10)
        Digits[N++] = static_cast<char>('0' + P % 10);
    while (N > 0) Want[Length++] = Digits[--N];
    Want[Length++] = '\t';
    static constexpr char End[] = "end\n";
    size_t Matched = 0, EndMatched = 0; // in the line so far; past Length: not it
    char Buffer[512];
    for (off_t At = 0;;) {
        const ssize_t Got = pread(Note, Buffer, sizeof Buffer, At);
        if (Got < 0 && errno == EINTR) continue;
        if (Got <= 0) return false;
        At += Got;
        for (ssize_t I = 0; I < Got; ++I) {
            const char C = Buffer[I];
            if (EndMatched < 4 && C == End[EndMatched]) {
                if (++EndMatched == 4) return false;
            } else {
                EndMatched = 5;
            }
            if (Matched < Length && C == Want[Matched]) {
                if (++Matched == Length) return true;
            } else {
                Matched = Length + 1;
            }
            if (C == '\n') Matched = EndMatched = 0;
        }
    }
}

// The two pipes between a held child and klumet: the child runs its program
// once it reads a byte from Go, and gives up when Go ends without one and the
// note does not name it (klumet died before it had noted the job); a failed
// start's error comes back on Failure, which the exec closes.
struct CHoldPipes {
    int Go[2] = {-1, -1};
    int Failure[2] = {-1, -1};
};

// Forks a child into a process group of its own that waits, held, until it
// is released: in Folder when one is given, and, with Foreground, holding
// the terminal's foreground before the program runs (a command that reads
// the terminal at once must not find itself in the background, and be
// stopped): the child takes the foreground itself, as a shell's child does.
int ForkHeld(pid_t& Pid, const std::string& Program, char* const* Argv, char** Envp,
             const std::string& Folder, bool Foreground, const sigset_t& Defaults,
             const int* Writers, int Note, CHoldPipes& Hold) {
    if (pipe(Hold.Go) != 0) return errno;
    if (pipe(Hold.Failure) != 0) {
        const int Err = errno;
        close(Hold.Go[0]), close(Hold.Go[1]);
        return Err;
    }
    for (int Fd : {Hold.Go[0], Hold.Go[1], Hold.Failure[0], Hold.Failure[1]})
        fcntl(Fd, F_SETFD, FD_CLOEXEC);
    Pid = fork();
    if (Pid < 0) {
        const int Err = errno;
        for (int Fd : {Hold.Go[0], Hold.Go[1], Hold.Failure[0], Hold.Failure[1]}) close(Fd);
        return Err;
    }
    if (Pid == 0) {
        // The child: only async-signal-safe calls until the exec.
        close(Hold.Go[1]);
        setpgid(0, 0);
        if (Writers[0] >= 0) dup2(Writers[0], STDOUT_FILENO), dup2(Writers[1], STDERR_FILENO);
        for (int S = 1; S < NSIG; ++S)
            if (sigismember(&Defaults, S) == 1) signal(S, SIG_DFL);
        char Byte = 0;
        ssize_t N;
        while ((N = read(Hold.Go[0], &Byte, 1)) < 0 && errno == EINTR) {
        }
        // Killed between the note and the release: the note counts the run.
        if (N != 1 && !(N == 0 && NotedAsJob(Note, getpid()))) _exit(127);
        if (Foreground) ForegroundTo(getpid());
        sigset_t Empty;
        sigemptyset(&Empty);
        sigprocmask(SIG_SETMASK, &Empty, nullptr);
        CSpawnError Failed;
        if (!Folder.empty() && chdir(Folder.c_str()) != 0) {
            Failed = {errno, true};
        } else {
            environ = Envp;
            execvp(Program.c_str(), Argv);
            Failed = {errno, false};
        }
        (void)!write(Hold.Failure[1], &Failed, sizeof Failed);
        _exit(127);
    }
    close(Hold.Go[0]), Hold.Go[0] = -1;
    close(Hold.Failure[1]), Hold.Failure[1] = -1;
    return 0;
}

// Lets a held child run its program.
void LetGo(CHoldPipes& Hold) {
    const char Byte = 1;
    (void)!write(Hold.Go[1], &Byte, 1);
    close(Hold.Go[1]), Hold.Go[1] = -1;
}

// Why the child could not run its program; no error when it ran it. Blocks
// until the child has run it, or has ended.
CSpawnError TakeFailure(CHoldPipes& Hold) {
    if (Hold.Failure[0] < 0) return {};
    CSpawnError Failed;
    ssize_t N;
    while ((N = read(Hold.Failure[0], &Failed, sizeof Failed)) < 0 && errno == EINTR) {
    }
    close(Hold.Failure[0]), Hold.Failure[0] = -1;
    return N == sizeof Failed ? Failed : CSpawnError{};
}

// Whether the start cannot fail but by a rare error of the system's: the
// program is named by its path and may be run, and its folder entered. Then
// the start need not wait for the program to run (starts side by side go
// as fast as forks); a failure still found is told with the job's end.
bool SureToRun(const std::string& Program, const std::string& Folder) {
    struct stat Info;
    if (Program.find('/') == std::string::npos || stat(Program.c_str(), &Info) != 0 ||
        !S_ISREG(Info.st_mode) || access(Program.c_str(), X_OK) != 0)
        return false;
    return Folder.empty() || (stat(Folder.c_str(), &Info) == 0 && S_ISDIR(Info.st_mode) &&
                              access(Folder.c_str(), X_OK) == 0);
}

std::string FailureText(const CSpawnError& Failed, const std::string& Folder) {
    std::string Why = std::strerror(Failed.Errno);
    if (Failed.InFolder) Why.append(" (the job's folder ").append(Folder).append(")");
    return Why;
}

// klumet's environment with the job's own variables over it.
std::vector<std::string> JobEnvironment(const std::vector<std::string>& Own) {
    std::vector<std::string> All;
    for (char** E = environ; E != nullptr && *E != nullptr; ++E) {
        const std::string Entry = *E;
        const std::string Name = Entry.substr(0, Entry.find('='));
        const bool Replaced = std::any_of(Own.begin(), Own.end(), [&Name](const std::string& V) {
            return V.compare(0, Name.size() + 1, Name + "=") == 0;
        });
        if (!Replaced) All.push_back(Entry);
    }
    All.insert(All.end(), Own.begin(), Own.end());
    return All;
}

} // namespace

// Hands the terminal's foreground to a process group and back: a command that
// reads the terminal must be in the foreground, or it is stopped. Only done
// when klumet itself holds the foreground of the terminal on standard input.
class CTerminalHandover {
  public:
    CTerminalHandover() : Ours(isatty(STDIN_FILENO) && tcgetpgrp(STDIN_FILENO) == getpgrp()) {}
    bool Active() const { return Ours; }
    void GiveTo(pid_t Group) const {
        if (Ours) ForegroundTo(Group);
    }
    void TakeBack() const {
        if (Ours) ForegroundTo(getpgrp());
    }

  private:
    bool Ours;
};

std::string SignalName(int Signal) {
    switch (Signal) {
    case SIGHUP:
        return "SIGHUP";
    case SIGINT:
        return "SIGINT";
    case SIGQUIT:
        return "SIGQUIT";
    case SIGILL:
        return "SIGILL";
    case SIGTRAP:
        return "SIGTRAP";
    case SIGABRT:
        return "SIGABRT";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGKILL:
        return "SIGKILL";
    case SIGUSR1:
        return "SIGUSR1";
    case SIGSEGV:
        return "SIGSEGV";
    case SIGUSR2:
        return "SIGUSR2";
    case SIGPIPE:
        return "SIGPIPE";
    case SIGALRM:
        return "SIGALRM";
    case SIGTERM:
        return "SIGTERM";
    case SIGXCPU:
        return "SIGXCPU";
    case SIGXFSZ:
        return "SIGXFSZ";
    default:
        return "signal " + std::to_string(Signal);
    }
}

// A running job: its process group, the pipes it writes to, the first
// request to end passed on, and the terminal it holds.
struct CPosixRunner::CJob {
    pid_t Pid = 0;
    int Pipes[2] = {-1, -1};
    int FirstPassedOn = 0;
    std::unique_ptr<CTerminalHandover> Terminal;
    CHoldPipes Hold; // until the release, or the end when SureToRun
    std::string Folder;
    bool SureToRun = false;
    void ClosePipes() {
        for (int& Fd : Pipes)
            if (Fd >= 0) close(Fd), Fd = -1;
    }
    ~CJob() {
        ClosePipes();
        // A job never released gives up unrun.
        for (int Fd : {Hold.Go[1], Hold.Failure[0]})
            if (Fd >= 0) close(Fd);
    }
};

CPosixRunner::CJob* CPosixRunner::Find(CJobHandle Job) const {
    for (const auto& J : Jobs)
        if (Job && J->Pid == static_cast<pid_t>(Job.Id)) return J.get();
    return nullptr;
}

std::string CPosixRunner::Release(CJobHandle Handle) {
    CJob* Job = Find(Handle);
    if (Job == nullptr) return "no such job";
    LetGo(Job->Hold);
    const CSpawnError Failed = Job->SureToRun ? CSpawnError{} : TakeFailure(Job->Hold);
    if (Failed.Errno == 0) {
        Job->Terminal->GiveTo(Job->Pid);
        return {};
    }
    waitpid(Job->Pid, nullptr, 0);
    Interrupts.Forget(Job->Pid);
    std::string Why = FailureText(Failed, Job->Folder);
    std::erase_if(Jobs, [&](const auto& J) { return J.get() == Job; });
    return Why;
}

CJobStart CPosixRunner::Start(const std::string& Program, const std::vector<std::string>& Args,
                              const CJobPlace& Place) {
    std::vector<char*> Argv;
    Argv.push_back(const_cast<char*>(Program.c_str()));
    for (const auto& A : Args) Argv.push_back(const_cast<char*>(A.c_str()));
    Argv.push_back(nullptr);
    // Built before the fork: the child may not allocate.
    const std::vector<std::string> Environment =
        Place.Environment.empty() ? std::vector<std::string>() : JobEnvironment(Place.Environment);
    std::vector<char*> Envp;
    for (const auto& E : Environment) Envp.push_back(const_cast<char*>(E.c_str()));
    Envp.push_back(nullptr);
    char** const JobEnviron = Environment.empty() ? environ : Envp.data();

    // The command gets a process group of its own, so that a signal reaches
    // everything it started, and nothing it started outlives it unnoticed.
    sigset_t Defaults = Interrupts.Handled();
    for (int S : IgnoredSignals) sigaddset(&Defaults, S);
    auto Job = std::make_unique<CJob>();
    // Only while klumet holds the terminal: a second job stays in the
    // background while the first holds it.
    Job->Terminal = std::make_unique<CTerminalHandover>();
    // Captured output: a pipe for each stream, whose writing end the job
    // gets as its standard output or error (dup2 drops the close-on-exec).
    int Writers[2] = {-1, -1};
    auto CloseWriters = [&Writers] {
        for (int& Fd : Writers)
            if (Fd >= 0) close(Fd), Fd = -1; // the job's alone now: its end closes them
    };
    if (Capture) {
        for (int I = 0; I < 2; ++I) {
            int Pair[2];
            if (pipe(Pair) != 0) {
                const int Err = errno;
                CloseWriters();
                return {{}, std::strerror(Err)};
            }
            fcntl(Pair[0], F_SETFD, FD_CLOEXEC);
            fcntl(Pair[1], F_SETFD, FD_CLOEXEC);
            fcntl(Pair[0], F_SETFL, O_NONBLOCK);
            Job->Pipes[I] = Pair[0];
            Writers[I] = Pair[1];
        }
    }
    pid_t Started = 0;
    const int Err =
        ForkHeld(Started, Program, Argv.data(), JobEnviron, Place.Folder, Job->Terminal->Active(),
                 Defaults, Writers, NoteFd ? NoteFd() : -1, Job->Hold);
    CloseWriters();
    if (Err != 0) return {{}, std::strerror(Err)};
    Job->Pid = Started;
    Job->Folder = Place.Folder;
    Job->SureToRun = SureToRun(Program, Place.Folder);
    // Done by the child already; here too, so that no signal can find the
    // group missing.
    (void)setpgid(Started, Started);
    Interrupts.Watch(Started);
    Jobs.push_back(std::move(Job));
    return {CJobHandle{static_cast<uint64_t>(Started)}, {}};
}

void CPosixRunner::PassOn(CJobHandle Handle, unsigned Signals) {
    CJob* Job = Find(Handle);
    for (int S : {SIGTERM, SIGHUP, SIGINT})
        if (Job != nullptr && (Signals & (1u << S))) {
            kill(-Job->Pid, S);
            if (Job->FirstPassedOn == 0) Job->FirstPassedOn = S;
        }
}

void CPosixRunner::Terminate(CJobHandle Handle) {
    if (const CJob* Job = Find(Handle)) kill(-Job->Pid, SIGTERM);
}

void CPosixRunner::Kill(CJobHandle Handle) {
    if (const CJob* Job = Find(Handle)) kill(-Job->Pid, SIGKILL);
}

void CPosixRunner::FollowStop(CJobHandle Handle) {
    const CJob* Job = Find(Handle);
    if (Job == nullptr || !Job->Terminal->Active()) return;
    // Ctrl-Z stopped the job: stop with it, as a shell's job would, so that
    // the shell gets its terminal back; "fg" goes on with both.
    Job->Terminal->TakeBack();
    raise(SIGTSTP);
    Job->Terminal->GiveTo(Job->Pid);
    kill(-Job->Pid, SIGCONT);
}

void CPosixRunner::AddPipes(std::vector<CJobPipe>& Into) const {
    for (const auto& Job : Jobs)
        for (const int Fd : Job->Pipes)
            if (Fd >= 0) Into.push_back({CJobHandle{static_cast<uint64_t>(Job->Pid)}, Fd});
}

long CPosixRunner::JobGroup(CJobHandle Handle) const {
    const CJob* Job = Find(Handle);
    return Job != nullptr ? Job->Pid : 0;
}

CJobOutput CPosixRunner::TakeOutput(CJobHandle Handle) {
    // A bounded take: a job that floods its output is read as fast as it
    // writes, and klumet's memory does not grow with it.
    constexpr size_t Most = 64 * 1024;
    CJobOutput Taken;
    CJob* Job = Find(Handle);
    if (Job == nullptr) return Taken;
    std::string* Into[2] = {&Taken.Out, &Taken.Err};
    char Buffer[64 * 1024];
    for (int I = 0; I < 2; ++I) {
        int& Pipe = Job->Pipes[I];
        while (Pipe >= 0 && Into[I]->size() < Most) {
            const ssize_t N = read(Pipe, Buffer, sizeof Buffer);
            if (N > 0) {
                Into[I]->append(Buffer, static_cast<size_t>(N));
                continue;
            }
            if (N < 0 && errno == EINTR) continue;
            if (N == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) close(Pipe), Pipe = -1;
            break;
        }
    }
    return Taken;
}

CRunResult CPosixRunner::Finish(CJobHandle Handle) {
    CRunResult R;
    const auto It = std::find_if(Jobs.begin(), Jobs.end(), [&](const auto& J) {
        return Handle && J->Pid == static_cast<pid_t>(Handle.Id);
    });
    if (It == Jobs.end()) return R;
    const std::unique_ptr<CJob> Job = std::move(*It);
    Jobs.erase(It);
    // What a process the job left behind writes later has nowhere to go.
    Job->ClosePipes();
    const int Status = Interrupts.EndStatus(Job->Pid);
    Interrupts.Forget(Job->Pid);
    const bool OnTerminal = Job->Terminal->Active();
    Job->Terminal->TakeBack();

    // A start that could not fail but did: the child ended without its program.
    if (const CSpawnError Failed = TakeFailure(Job->Hold); Failed.Errno != 0) {
        R.Error = FailureText(Failed, Job->Folder);
        return R;
    }
    R.Started = true;
    if (Job->FirstPassedOn != 0) R.StoppedWith = SignalName(Job->FirstPassedOn);
    if (WIFEXITED(Status)) R.ExitStatus = WEXITSTATUS(Status);
    if (WIFSIGNALED(Status)) {
        R.Signal = SignalName(WTERMSIG(Status));
        R.SignalNumber = WTERMSIG(Status);
        // Ctrl-C on the terminal reached the job, which held the foreground,
        // and not us: end as if it had reached us as well. It is the
        // operator's stop, not a failure.
        if (OnTerminal && WTERMSIG(Status) == SIGINT) {
            kill(getpid(), SIGINT);
            if (R.StoppedWith.empty()) R.StoppedWith = "SIGINT";
        }
    }
    return R;
}

bool CPosixRunner::GroupAlive(long Group) const {
    return Group > 1 && (kill(-static_cast<pid_t>(Group), 0) == 0 || errno == EPERM);
}

CPosixRunner::CPosixRunner(CPosixInterrupts& Signals) : Interrupts(Signals) {}
CPosixRunner::~CPosixRunner() = default;

} // namespace klumet
