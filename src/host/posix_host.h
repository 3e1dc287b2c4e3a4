// Every role of the host on POSIX, made once by main() in the right order.
#pragma once

#include "host/host.h"
#include "host/posix_clock.h"
#include "host/posix_console.h"
#include "host/posix_environment.h"
#include "host/posix_files.h"
#include "host/posix_identity.h"
#include "host/posix_processes.h"
#include "host/posix_runner.h"
#include "host/posix_signals.h"
#include "host/posix_waiter.h"
#include "host/posix_zones.h"

#include <random>

namespace klumet {

// Descriptors klumet was started with (beyond standard input, output and
// error) are not handed on to the jobs.
void InheritedDescriptorsCloseOnExec();

class CPosixRandom : public CRandom {
  public:
    CPosixRandom(); // seeded from the clocks
    uint32_t Below(uint32_t N) override;

  private:
    std::mt19937 Generator;
};

class CPosixHost {
  public:
    CPosixHost()
        : Waiter(Interrupts), Files(CSysCalls::Real(), &Interrupts), Runner(Interrupts),
          Separators(LocaleSeparators()) {
        BecomeSubreaper();
        InheritedDescriptorsCloseOnExec();
        Waiter.FollowOutputOf(Runner);
        Runner.ReadNotesFrom([this] { return Files.NoteDescriptor(); });
    }
    CHost Roles() {
        return CHost{Clock,      Waiter, Console,  Files,      Runner,    Environment,
                     Interrupts, Random, Identity, Separators, Processes, Zones};
    }

  private:
    CPosixInterrupts Interrupts; // first: the signals are blocked before anything else
    CPosixWaiter Waiter;
    CPosixClock Clock;
    CPosixConsole Console;
    CPosixFiles Files;
    CPosixRunner Runner;
    CPosixEnvironment Environment;
    CPosixRandom Random;
    CPosixIdentity Identity;
    CSeparators Separators;
    CPosixProcesses Processes;
    CPosixZones Zones;
};

} // namespace klumet
