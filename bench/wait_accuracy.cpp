// How late the wait between passes ends: klumet's waiter (a timer descriptor
// where the system has one) against a plain pselect with the same timeout,
// the way the sleep was made before. Usage: klumet_wait_accuracy SECONDS...
#include "host/posix_signals.h"
#include "host/posix_waiter.h"

#include <cstdio>
#include <cstdlib>
#include <sys/select.h>

int main(int Argc, char** Argv) {
    using namespace klumet;
    if (Argc < 2) {
        std::fprintf(stderr, "usage: klumet_wait_accuracy SECONDS...\n");
        return 2;
    }
    CPosixInterrupts Signals;
    CPosixWaiter Waiter(Signals);
    std::printf("%8s %14s %14s\n", "sleep_s", "waiter_late_us", "pselect_late_us");
    for (int I = 1; I < Argc; ++I) {
        const int64_t Ns = std::atoll(Argv[I]) * 1000000000LL;
        int64_t Deadline = PosixMonotonicNs() + Ns;
        Waiter.Wait(Deadline);
        const double WaiterLate = static_cast<double>(PosixMonotonicNs() - Deadline) / 1000.0;

        Deadline = PosixMonotonicNs() + Ns;
        const int64_t Left = Deadline - PosixMonotonicNs();
        timespec Timeout{static_cast<time_t>(Left / 1000000000),
                         static_cast<long>(Left % 1000000000)};
        pselect(0, nullptr, nullptr, nullptr, &Timeout, nullptr);
        const double SelectLate = static_cast<double>(PosixMonotonicNs() - Deadline) / 1000.0;
        std::printf("%8s %14.1f %14.1f\n", Argv[I], WaiterLate, SelectLate);
        std::fflush(stdout);
    }
    return 0;
}
