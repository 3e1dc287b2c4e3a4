#include "e2e_support.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace klumet {

CKlumetProcess::CKlumetProcess() {
    char Template[] = "/tmp/klumet-e2e-XXXXXX";
    if (mkdtemp(Template) != nullptr) Dir = Template;
}

CKlumetProcess::~CKlumetProcess() {
    if (Pid > 0) {
        kill(Pid, SIGKILL);
        waitpid(Pid, nullptr, 0);
    }
    if (!Dir.empty()) (void)!std::system(("rm -rf '" + Dir + "'").c_str());
}

void CKlumetProcess::Put(const std::string& Name, const std::string& Text) const {
    std::ofstream(Dir + "/" + Name, std::ios::binary) << Text;
}

std::string CKlumetProcess::Get(const std::string& Name) const {
    std::ifstream In(Dir + "/" + Name, std::ios::binary);
    std::stringstream S;
    S << In.rdbuf();
    return S.str();
}

void CKlumetProcess::Start(const std::string& Binary) {
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_addchdir_np(&Actions, Dir.c_str());
    posix_spawn_file_actions_addopen(&Actions, 1, ".out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> Argv{const_cast<char*>(Binary.c_str()), nullptr};
    std::vector<char*> Envp;
    for (auto& E : Env) Envp.push_back(E.data());
    Envp.push_back(nullptr);
    posix_spawnattr_t Attr;
    posix_spawnattr_init(&Attr);
    sigset_t Empty;
    sigemptyset(&Empty);
    posix_spawnattr_setsigmask(&Attr, &Empty);
    posix_spawnattr_setflags(&Attr, POSIX_SPAWN_SETSIGMASK);
    if (posix_spawn(&Pid, Binary.c_str(), &Actions, &Attr, Argv.data(), Envp.data()) != 0) Pid = -1;
    posix_spawnattr_destroy(&Attr);
    posix_spawn_file_actions_destroy(&Actions);
}

bool CKlumetProcess::WaitFor(const std::string& Text, int TimeoutMs, int PollUs) const {
    const auto End = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    while (std::chrono::steady_clock::now() < End) {
        if (Output().find(Text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(PollUs));
    }
    return Output().find(Text) != std::string::npos;
}

void CKlumetProcess::Signal(int Sig) const {
    kill(Pid, Sig);
}

int CKlumetProcess::Wait(int TimeoutMs) {
    const auto End = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    while (std::chrono::steady_clock::now() < End) {
        int Status = 0;
        if (waitpid(Pid, &Status, WNOHANG) == Pid) {
            Pid = -1;
            return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return -1;
}

} // namespace klumet
