#include "host/posix_runner.h"

#include <cerrno>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace klumet {

namespace {

// Hands the terminal's foreground to a process group and back: a command that
// reads the terminal must be in the foreground, or it is stopped. Only done
// when klumet itself holds the foreground of the terminal on standard input.
class CTerminalHandover {
  public:
    CTerminalHandover() : Ours(isatty(STDIN_FILENO) && tcgetpgrp(STDIN_FILENO) == getpgrp()) {}
    bool Active() const { return Ours; }
    void GiveTo(pid_t Group) const {
        if (Ours) Set(Group);
    }
    void TakeBack() const {
        if (Ours) Set(getpgrp());
    }

  private:
    static void Set(pid_t Group) {
        // A process that is not in the foreground gets SIGTTOU for this.
        sigset_t Ttou, Old;
        sigemptyset(&Ttou);
        sigaddset(&Ttou, SIGTTOU);
        sigprocmask(SIG_BLOCK, &Ttou, &Old);
        (void)tcsetpgrp(STDIN_FILENO, Group);
        sigprocmask(SIG_SETMASK, &Old, nullptr);
    }
    bool Ours;
};

} // namespace

std::string SignalName(int Signal) {
    switch (Signal) {
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    case SIGQUIT: return "SIGQUIT";
    case SIGILL: return "SIGILL";
    case SIGTRAP: return "SIGTRAP";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGKILL: return "SIGKILL";
    case SIGUSR1: return "SIGUSR1";
    case SIGSEGV: return "SIGSEGV";
    case SIGUSR2: return "SIGUSR2";
    case SIGPIPE: return "SIGPIPE";
    case SIGALRM: return "SIGALRM";
    case SIGTERM: return "SIGTERM";
    case SIGXCPU: return "SIGXCPU";
    case SIGXFSZ: return "SIGXFSZ";
    default: return "signal " + std::to_string(Signal);
    }
}

CRunResult CPosixRunner::RunAndWait(const std::string& Program,
                                    const std::vector<std::string>& Args) {
    std::vector<char*> Argv;
    Argv.push_back(const_cast<char*>(Program.c_str()));
    for (const auto& A : Args) Argv.push_back(const_cast<char*>(A.c_str()));
    Argv.push_back(nullptr);

    // The command gets a process group of its own, so that a signal reaches
    // everything it started, and nothing it started outlives it unnoticed.
    posix_spawnattr_t Attr;
    posix_spawnattr_init(&Attr);
    sigset_t Empty, Defaults = Interrupts.Handled();
    sigemptyset(&Empty);
    sigaddset(&Defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&Attr, &Empty);
    posix_spawnattr_setsigdefault(&Attr, &Defaults);
    posix_spawnattr_setpgroup(&Attr, 0);
    posix_spawnattr_setflags(&Attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                        POSIX_SPAWN_SETPGROUP);
    pid_t Pid = 0;
    const int Err = posix_spawnp(&Pid, Program.c_str(), nullptr, &Attr, Argv.data(), environ);
    posix_spawnattr_destroy(&Attr);
    if (Err != 0) return CRunResult{false, std::strerror(Err), 0, {}};
    (void)setpgid(Pid, Pid); // done by the child already where spawn waits for the exec
    const CTerminalHandover Terminal;
    Terminal.GiveTo(Pid);

    Interrupts.Watch(Pid);
    int Status = 0;
    bool PassedOn = false;
    for (;;) {
        Interrupts.Reap();
        if (Interrupts.WatchedEnd(Status)) break;
        Interrupts.Wait(nullptr); // until SIGCHLD or an interrupt
        const unsigned Got = Interrupts.LastSignals();
        if (Got == 0) continue;
        // The first request to end is passed on to the whole job; a second
        // one, while we still wait for it, kills the job.
        if (PassedOn) {
            kill(-Pid, SIGKILL);
            continue;
        }
        for (int S : {SIGTERM, SIGHUP, SIGINT})
            if (Got & (1u << S)) kill(-Pid, S);
        PassedOn = true;
    }
    Interrupts.Watch(0);
    Terminal.TakeBack();

    CRunResult R{true, {}, 0, {}};
    if (WIFEXITED(Status)) R.ExitStatus = WEXITSTATUS(Status);
    if (WIFSIGNALED(Status)) {
        R.Signal = SignalName(WTERMSIG(Status));
        // Ctrl-C on the terminal reached the job, which held the foreground,
        // and not us: end as if it had reached us as well.
        if (Terminal.Active() && WTERMSIG(Status) == SIGINT) kill(getpid(), SIGINT);
    }
    return R;
}

} // namespace klumet
