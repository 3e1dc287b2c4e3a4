// The command runner on POSIX: a fork into a process group of each
// command's own, held until its release; the first to start while klumet holds the terminal's
// foreground holds it while it runs. The interrupts reap them, and the
// waiter tells of their ends.
#pragma once

#include "host/posix_signals.h"
#include "host/runner.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace klumet {

// A captured stream of a running job's, for the waiter.
struct CJobPipe {
    CJobHandle Job;
    int Fd;
};

class CPosixRunner : public CCommandRunner {
  public:
    explicit CPosixRunner(CPosixInterrupts& Signals);
    ~CPosixRunner() override;
    CPosixRunner(const CPosixRunner&) = delete;
    CPosixRunner& operator=(const CPosixRunner&) = delete;

    CJobStart Start(const std::string& Program, const std::vector<std::string>& Args,
                    const CJobPlace& Place = {}) override;
    std::string Release(CJobHandle Job) override;
    void PassOn(CJobHandle Job, unsigned Signals) override;
    void Terminate(CJobHandle Job) override;
    void Kill(CJobHandle Job) override;
    void FollowStop(CJobHandle Job) override;
    CRunResult Finish(CJobHandle Job) override;
    long JobGroup(CJobHandle Job) const override;
    bool GroupAlive(long Group) const override;
    void CaptureOutput(bool On) override { Capture = On; }
    CJobOutput TakeOutput(CJobHandle Job) override;

    // Adds the ends of the pipes the running jobs write to (not those
    // closed after their last byte) to Into, for the waiter.
    void AddPipes(std::vector<CJobPipe>& Into) const;
    // The lock file whose note names the held jobs klumet lets go: a held
    // job whose klumet dies after noting it runs, as the note says.
    void ReadNotesFrom(std::function<int()> Descriptor) { NoteFd = std::move(Descriptor); }

  private:
    struct CJob;
    CJob* Find(CJobHandle Job) const;
    bool Capture = false;
    std::function<int()> NoteFd;
    CPosixInterrupts& Interrupts;
    // The running jobs; each is named by its process id, which leads its
    // process group: no other process gets that id while the group lives.
    std::vector<std::unique_ptr<CJob>> Jobs;
};

// "SIGTERM" for SIGTERM; "signal N" for a number without a name here.
std::string SignalName(int Signal);

} // namespace klumet
