#include "fakes.h"

#include "rules/clock.h"

namespace klumet {

void CFakeClock::Advance(int64_t Ns) {
    MonoNs += Ns;
    const int64_t Total = WallNanos + Ns;
    WallSec += Total / 1000000000;
    WallNanos = Total % 1000000000;
}

CLocalTime CFakeClock::LocalDateTime() {
    CLocalTime L = ToLocalTime(Clamp(WallSec));
    L.Nanos = WallNanos;
    L.MonoNs = MonoNs;
    return L;
}

void CFakeClock::SleepUntil(int64_t Target) {
    if (Interrupts.Interrupt) throw EControlC();
    const int64_t Length = Target > MonoNs ? Target - MonoNs : 0;
    SleepsNs.push_back(Length);
    Advance(Length);
    if (OnSleep) OnSleep();
    if (static_cast<int>(SleepsNs.size()) >= SleepLimit) Interrupts.Interrupt = true;
    if (Interrupts.Interrupt) throw EControlC();
}

std::string CFakeEnvironment::Value(std::string_view Name) {
    auto Lower = [](std::string_view S) {
        std::string R(S);
        for (char& C : R)
            if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
        return R;
    };
    for (const auto& [K, V] : Vars)
        if (Lower(K) == Lower(Name)) return V;
    return {};
}

CRunResult CFakeRunner::RunAndWait(const std::string& Program,
                                   const std::vector<std::string>& Args) {
    if (!StartError.empty()) return CRunResult{false, StartError, 0, {}};
    Runs.push_back(CRun{Program, Args, Clock.Now()});
    if (OnRun) OnRun();
    CRunResult R{true, {}, 0, {}};
    R.ExitStatus = ExitStatus;
    R.Signal = Signal;
    return R;
}

void CMemoryFiles::Write(const std::string& Path, const std::string& Text) {
    Files[Path] = CFile{Text, NextVersion++};
}

std::string CMemoryFiles::Text(const std::string& Path) const {
    auto It = Files.find(Path);
    return It == Files.end() ? std::string() : It->second.Text;
}

CStamp CMemoryFiles::Stamp(const std::string& Path) {
    CStamp S;
    auto It = Files.find(Path);
    if (It == Files.end()) return S;
    S.Valid = true;
    S.Inode = It->second.Version;
    S.Size = It->second.Text.size();
    return S;
}

CReadResult CMemoryFiles::Read(const std::string& Path) {
    CReadResult R;
    auto It = Files.find(Path);
    if (It == Files.end()) {
        R.Status = CReadResult::Missing;
        R.Error = "No such file or directory";
        return R;
    }
    R.Status = CReadResult::Read;
    R.Text = It->second.Text;
    return R;
}

CReplaceResult CMemoryFiles::Replace(const std::string& Path, std::string_view NewText,
                                     const CStamp& Expected) {
    ++ReplaceAttempts;
    CReplaceResult R;
    if (Stamp(Path) != Expected) {
        R.Altered = true;
    } else if (FailReplaces > 0) {
        --FailReplaces;
        R.Error = FailReason;
    } else {
        Write(Path, std::string(NewText));
        R.Stamp = Stamp(Path);
    }
    return R;
}

uint32_t CFakeRandom::Below(uint32_t N) {
    State = State * 1103515245 + 12345;
    const uint32_t R = N == 0 ? 0 : (State >> 8) % N;
    Draws.push_back(R);
    return R;
}

CFakeHost::CFakeHost() {
    Clock.OnSleep = [this] {
        if (OnSleep) OnSleep(*this);
    };
    Runner.OnRun = [this] {
        if (OnRun) OnRun(*this);
    };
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
