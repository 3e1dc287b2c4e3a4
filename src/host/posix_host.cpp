/*
 * Marks the descriptors inherited at startup close-on-exec, so that a program run later does not
 * get them, and draws bounded random numbers from a generator seeded with the clocks.
 */
#include "host/posix_host.h"

#include "klumet_features.h"

#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#if KLUMET_HAVE_CLOSE_RANGE
#include <linux/close_range.h>
#endif

namespace klumet {

void InheritedDescriptorsCloseOnExec() {
#if KLUMET_HAVE_CLOSE_RANGE && defined(CLOSE_RANGE_CLOEXEC)
    // Sets the flag from 3 up without closing anything, so klumet can still use them itself.
    if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
    // Every descriptor that is open, from the system's list where it has one.
    if (DIR* D = opendir("/proc/self/fd")) {
        const int Own = dirfd(D);
        while (const dirent* E = readdir(D)) {
            const int Fd = std::atoi(E->d_name);
            // The entries "." and ".." become 0 through atoi and are skipped with the standard
            // streams.
            if (Fd > 2 && Fd != Own) fcntl(Fd, F_SETFD, fcntl(Fd, F_GETFD) | FD_CLOEXEC);
        }
        closedir(D);
        return;
    }
    const long Max = sysconf(_SC_OPEN_MAX);
    // With a limit of 1024 this tries 3 to 1023; an unknown or huge limit becomes 65536.
    for (int Fd = 3; Fd < (Max > 0 && Max < 65536 ? Max : 65536); ++Fd) {
        const int Flags = fcntl(Fd, F_GETFD);
        if (Flags >= 0) fcntl(Fd, F_SETFD, Flags | FD_CLOEXEC);
    }
}

CPosixRandom::CPosixRandom() {
    timespec Wall, Mono;
    clock_gettime(CLOCK_REALTIME, &Wall);
    clock_gettime(CLOCK_MONOTONIC, &Mono);
    Generator.seed(static_cast<uint32_t>(Wall.tv_nsec ^ Wall.tv_sec ^ (Mono.tv_nsec >> 7)));
}

uint32_t CPosixRandom::Below(uint32_t N) {
    if (N == 0) return 0;
    // Both bounds are inclusive: N = 6 gives 0 to 5. For N = 0 the upper bound would wrap around.
    return std::uniform_int_distribution<uint32_t>(0, N - 1)(Generator);
}

} // namespace klumet
