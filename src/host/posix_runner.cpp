#include "host/posix_runner.h"

#include <cerrno>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace klumet {

CRunResult CPosixRunner::RunAndWait(const std::string& Program,
                                    const std::vector<std::string>& Args) {
    std::vector<char*> Argv;
    Argv.push_back(const_cast<char*>(Program.c_str()));
    for (const auto& A : Args) Argv.push_back(const_cast<char*>(A.c_str()));
    Argv.push_back(nullptr);

    posix_spawnattr_t Attr;
    posix_spawnattr_init(&Attr);
    sigset_t Empty, Defaults = Interrupts.Handled();
    sigemptyset(&Empty);
    sigaddset(&Defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&Attr, &Empty);
    posix_spawnattr_setsigdefault(&Attr, &Defaults);
    posix_spawnattr_setflags(&Attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t Pid = 0;
    const int Err = posix_spawnp(&Pid, Program.c_str(), nullptr, &Attr, Argv.data(), environ);
    posix_spawnattr_destroy(&Attr);
    if (Err != 0) return CRunResult{false, std::strerror(Err)};

    for (;;) {
        int Status = 0;
        const pid_t Done = waitpid(Pid, &Status, WNOHANG);
        if (Done == Pid || (Done < 0 && errno != EINTR)) break;
        Interrupts.Wait(nullptr); // until SIGCHLD or an interrupt
        // A request to end is passed on to the command; the terminal's Ctrl-C
        // has reached it already. Either way we wait for it to finish.
        for (int S : {SIGTERM, SIGHUP})
            if (Interrupts.LastSignals() & (1u << S)) kill(Pid, S);
    }
    return CRunResult{true, {}};
}

} // namespace klumet
