// The console on a real pipe: a reader that stalls loses whole lines only,
// counted, and what went out of a line in part is finished first; the
// console sink ends its status line before any other line.
#include "fakes.h"
#include "host/posix_console.h"
#include "reports/console_sink.h"
#include "reports/report_text.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace klumet {
namespace {

// Everything the pipe holds now.
std::string Drain(int Fd) {
    std::string Got;
    char Buf[65536];
    ssize_t N;
    while ((N = read(Fd, Buf, sizeof Buf)) > 0 || (N < 0 && errno == EINTR))
        if (N > 0) Got.append(Buf, static_cast<size_t>(N));
    return Got;
}

std::vector<std::string> Lines(const std::string& Text) {
    std::vector<std::string> Out;
    size_t From = 0;
    for (size_t At; (At = Text.find('\n', From)) != std::string::npos; From = At + 1)
        Out.push_back(Text.substr(From, At - From));
    if (From < Text.size()) Out.push_back(Text.substr(From) + "<unfinished>");
    return Out;
}

// Line I of the output: 99 bytes and its end.
std::string Numbered(int I) {
    char Head[16];
    std::snprintf(Head, sizeof Head, "line %06d ", I);
    std::string Line = Head;
    Line.resize(99, 'x');
    return Line + "\n";
}

struct CPipe {
    int Fd[2] = {-1, -1};
    CPipe() {
        if (pipe(Fd) != 0) return;
        fcntl(Fd[0], F_SETFL, O_NONBLOCK);
#ifdef F_SETPIPE_SZ
        fcntl(Fd[1], F_SETPIPE_SZ, 4096); // a small pipe fills soon
#endif
    }
    ~CPipe() {
        for (int F : Fd)
            if (F >= 0) close(F);
    }
};

TEST(PosixConsole, AStalledReaderLosesWholeLinesOnlyAndTheCountSaysHowMany) {
    const CPipe P;
    ASSERT_GE(P.Fd[1], 0);
    CPosixConsole Console(P.Fd[1], 10);
    // Takes of 50 lines, more than the pipe holds: one of them goes out in part.
    constexpr int Takes = 40, PerTake = 50;
    for (int T = 0; T < Takes; ++T) {
        std::string Take;
        for (int I = 0; I < PerTake; ++I) Take += Numbered(T * PerTake + I);
        Console.WriteOutput(Take);
    }
    Console.Write("a report nobody reads\n");
    EXPECT_FALSE(Console.TakeDropped().Any()) << "told while nobody reads, the note is lost too";
    std::string Got = Drain(P.Fd[0]);
    Console.Write("after the stall\n"); // the reader reads again
    const CDropCount Dropped = Console.TakeDropped();
    Got += Drain(P.Fd[0]);

    const std::vector<std::string> Seen = Lines(Got);
    ASSERT_FALSE(Seen.empty());
    EXPECT_EQ(Seen.back(), "after the stall");
    int Previous = -1;
    for (size_t I = 0; I + 1 < Seen.size(); ++I) {
        int N = -1;
        ASSERT_EQ(std::sscanf(Seen[I].c_str(), "line %d", &N), 1) << Seen[I];
        EXPECT_EQ(Seen[I] + "\n", Numbered(N)) << "a torn line";
        EXPECT_GT(N, Previous) << "in order";
        Previous = N;
    }
    EXPECT_EQ(Seen.size() - 1 + Dropped.OutputLines, size_t{Takes * PerTake});
    EXPECT_GT(Dropped.OutputLines, 0u);
    EXPECT_EQ(Dropped.Reports, 1u);
    EXPECT_FALSE(Console.TakeDropped().Any());
}

TEST(PosixConsole, AClosedReaderIsIgnoredAndCountsNothing) {
    signal(SIGPIPE, SIG_IGN); // as klumet does
    CPipe P;
    close(P.Fd[0]);
    P.Fd[0] = -1;
    CPosixConsole Console(P.Fd[1], 10);
    Console.Write("nobody is there\n");
    Console.WriteOutput(Numbered(1));
    EXPECT_FALSE(Console.TakeDropped().Any());
}

TEST(DroppedReport, SaysWhatWasDroppedInTheSingularAndThePlural) {
    const struct {
        size_t Reports, Lines;
        const char* Text;
    } Cases[] = {
        {1, 0, "1 report was dropped: nobody read the output"},
        {3, 0, "3 reports were dropped: nobody read the output"},
        {0, 1, "1 line of job output was dropped: nobody read the output"},
        {0, 198000, "198000 lines of job output were dropped: nobody read the output"},
        {1, 1, "1 line of job output and 1 report were dropped: nobody read the output"},
    };
    for (const auto& C : Cases)
        EXPECT_EQ(Sentence({0, report::CDropped{C.Reports, C.Lines}}), C.Text);
}

TEST(ConsoleSink, AnyLineAfterTheStatusLineBeginsOnALineOfItsOwn) {
    CFakeConsole Console;
    CConsoleSink Sink(Console, CSeparators{});
    report::CStatus Status;
    Status.SmallestWait = 10, Status.Sleep = 10;
    Sink.Report({0, Status});
    Sink.Report({0, report::CClockRewound{1, 0, 60}});
    Sink.Report({0, report::CRewritten{0}});
    const std::string Out = Console.Out;
    const size_t Rewound = Out.find("the clock was ahead");
    ASSERT_NE(Rewound, std::string::npos) << Out;
    const size_t LineStart = Out.rfind("\r\n", Rewound);
    ASSERT_NE(LineStart, std::string::npos) << Out;
    EXPECT_EQ(Out.find("1970", LineStart), LineStart + 2) << Out; // the status line ended
    // The next line follows a line end already: no empty line between.
    EXPECT_EQ(Out.find("\r\n\r\n"), std::string::npos) << Out;
}

} // namespace
} // namespace klumet
