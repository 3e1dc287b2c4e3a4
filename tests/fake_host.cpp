/*
 * Plays a host in memory, so that a test decides the time, the files, the environment and the
 * failures its caller meets. Both clocks move together through Advance, which a sleep calls. A
 * write gives the file a new version, and FileStamp shows that version as the inode. The disk
 * variant keeps clock, console and commands but sends its file calls to the real file system.
 */
#include "fake_host.h"

#include "host/posix_host.h"
#include "rules/clock.h"

namespace klumet {

// The fraction carries into the seconds: from WallNanos 999999999, an Ns of 2 makes Total
// 1000000001, so WallSec gains 1 and WallNanos becomes 1.
void CFakeHost::Advance(int64_t Ns) {
    MonoNs += Ns;
    const int64_t Total = WallNanos + Ns;
    WallSec += Total / 1000000000;
    WallNanos = Total % 1000000000;
}

void CFakeHost::WriteFile(const std::string& Path, const std::string& Text) {
    Files[Path] = CFile{Text, NextVersion++};
}

std::string CFakeHost::FileText(const std::string& Path) const {
    auto It = Files.find(Path);
    return It == Files.end() ? std::string() : It->second.Text;
}

CLocalTime CFakeHost::LocalDateTime() {
    CLocalTime L = ToLocalTime(Clamp(WallSec));
    L.Nanos = WallNanos;
    L.MonoNs = MonoNs;
    return L;
}

void CFakeHost::SleepUntil(int64_t Target) {
    // An interrupt already pending throws before the sleep is recorded or the clock moves.
    if (Interrupt) throw EControlC();
    const int64_t Length = Target > MonoNs ? Target - MonoNs : 0;
    SleepsNs.push_back(Length);
    Advance(Length);
    if (OnSleep) OnSleep(*this);
    // The sleep that reaches SleepLimit throws too, which ends a loop that would sleep forever.
    // OnSleep may also have set the flag, so it is read again last.
    if (static_cast<int>(SleepsNs.size()) >= SleepLimit) Interrupt = true;
    if (Interrupt) throw EControlC();
}

std::string CFakeHost::EnvValue(std::string_view Name) {
    auto Lower = [](std::string_view S) {
        std::string R(S);
        for (char& C : R)
            if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
        return R;
    };
    for (const auto& [K, V] : Env)
        if (Lower(K) == Lower(Name)) return V;
    return {};
}

CRunResult CFakeHost::RunAndWait(const std::string& Program, const std::vector<std::string>& Args) {
    if (!StartError.empty()) return CRunResult{false, StartError};
    // The time is noted before OnRun, which may advance the clock.
    Runs.push_back(CRun{Program, Args, Now()});
    if (OnRun) OnRun(*this);
    return CRunResult{true, {}};
}

CStamp CFakeHost::FileStamp(const std::string& Path) {
    CStamp S;
    auto It = Files.find(Path);
    if (It == Files.end()) return S;
    S.Valid = true;
    // The version stands in for the inode, so rewriting the same text still changes the stamp.
    S.Inode = It->second.Version;
    S.Size = It->second.Text.size();
    return S;
}

bool CFakeHost::ReadFile(const std::string& Path, std::string& Text) {
    auto It = Files.find(Path);
    if (It == Files.end()) return false;
    Text = It->second.Text;
    return true;
}

bool CFakeHost::ReplaceFile(const std::string& Path, std::string_view Text) {
    ++ReplaceAttempts;
    if (FailReplaces > 0) {
        --FailReplaces;
        return false;
    }
    WriteFile(Path, std::string(Text));
    return true;
}

uint32_t CFakeHost::RandomBelow(uint32_t N) {
    RandomState = RandomState * 1103515245 + 12345;
    // The low 8 bits of such a generator repeat soon, so they are dropped. An N of 0 gives 0
    // without dividing, but still counts as a draw.
    const uint32_t R = N == 0 ? 0 : (RandomState >> 8) % N;
    RandomDraws.push_back(R);
    return R;
}

CStamp CDiskFakeHost::FileStamp(const std::string& Path) {
    return PosixFileStamp(Path);
}
bool CDiskFakeHost::ReadFile(const std::string& Path, std::string& Text) {
    return PosixReadFile(Path, Text);
}
bool CDiskFakeHost::ReplaceFile(const std::string& Path, std::string_view Text) {
    ++ReplaceAttempts;
    return ReplaceFileAtomically(Path, Text, *Calls);
}

std::string Readable(const std::string& Console) {
    std::string Out;
    for (size_t I = 0; I < Console.size(); ++I) {
        const char C = Console[I];
        if (C == '\xFE')
            Out += '#';
        else if (C == '\r' && I + 1 < Console.size() && Console[I + 1] == '\n') {
            Out += '\n';
            ++I;
        } else
            Out += C;
    }
    return Out;
}

} // namespace klumet
