// The host's roles as one bundle of references, for the parts that need
// several of them; each role is its own small interface.
#pragma once

#include "host/clock.h"
#include "host/console.h"
#include "host/environment.h"
#include "host/files.h"
#include "host/identity.h"
#include "host/interrupts.h"
#include "host/processes.h"
#include "host/random.h"
#include "host/runner.h"
#include "host/separators.h"
#include "host/waiter.h"
#include "host/zone.h"

namespace klumet {

struct CHost {
    CClock& Clock;
    CWaiter& Waiter;
    CConsole& Console;
    CFiles& Files;
    CCommandRunner& Runner;
    CEnvironment& Environment;
    CInterrupts& Interrupts;
    CRandom& Random;
    CIdentity& Identity;
    CSeparators Separators;
    CProcesses& Processes;
    CZones& Zones;
};

} // namespace klumet
