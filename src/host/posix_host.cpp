#include "host/posix_host.h"

#include <ctime>

namespace klumet {

CPosixRandom::CPosixRandom() {
    timespec Wall, Mono;
    clock_gettime(CLOCK_REALTIME, &Wall);
    clock_gettime(CLOCK_MONOTONIC, &Mono);
    Generator.seed(static_cast<uint32_t>(Wall.tv_nsec ^ Wall.tv_sec ^ (Mono.tv_nsec >> 7)));
}

uint32_t CPosixRandom::Below(uint32_t N) {
    if (N == 0) return 0;
    return std::uniform_int_distribution<uint32_t>(0, N - 1)(Generator);
}

} // namespace klumet
