// The wait for a running job: its time limit, requests to end passed on, and
// the moments at which klumet says that another job waits for it.
#pragma once

#include "host/clock.h"
#include "host/runner.h"
#include "host/waiter.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace klumet {

constexpr int64_t NsPerSecond = 1000000000;

struct CJobLimits {
    int32_t Timeout = 0; // seconds; 0 or less: no limit
    // After the limit's SIGTERM, this long before SIGKILL.
    int64_t GraceNs = 10 * NsPerSecond;
    // A request to end that was passed on is sent again so often while the
    // job lives: a shell may hold it back while it starts a command.
    int64_t ResendNs = NsPerSecond;
};

// A moment of the monotonic clock at which OnNotice hears of Which.
struct CJobNotice {
    int64_t AtNs;
    size_t Which;
};

// Starts Program and waits for its end. The first request to end that comes
// meanwhile is passed on to the whole job, and again every ResendNs; a second
// one kills it. Past its limit the job gets SIGTERM, then SIGKILL after the
// grace. OnNotice(Which, RunningNs) is called at each notice's moment while
// the job still runs; OnStarted(Group) once it has started.
CRunResult RunToEnd(CCommandRunner& Runner, CWaiter& Waiter, CClock& Clock,
                    const std::string& Program, const std::vector<std::string>& Args,
                    const CJobLimits& Limits = {}, std::vector<CJobNotice> Notices = {},
                    const std::function<void(size_t, int64_t)>& OnNotice = {},
                    const std::function<void(long)>& OnStarted = {},
                    const std::function<void(const CJobOutput&)>& OnOutput = {});

} // namespace klumet
