// Each skipped test with its reason, one line in the file KLUMET_SKIP_LOG,
// which ctest shows after the run (tests/skip_reasons.sh): ctest itself shows
// a skip's reason only with -V.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

class CSkipReport : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo& Info) override {
        const ::testing::TestResult* Result = Info.result();
        if (Result == nullptr || !Result->Skipped()) return;
        std::string Line =
            std::string("skipped ") + Info.test_suite_name() + "." + Info.name() + ":";
        for (int I = 0; I < Result->total_part_count(); ++I)
            if (Result->GetTestPartResult(I).skipped())
                Line += std::string(" ") + Result->GetTestPartResult(I).message();
        for (char& C : Line)
            if (C == '\n') C = ' ';
        // One write of a whole line: tests that end at once append whole lines.
        if (FILE* Log = std::fopen(KLUMET_SKIP_LOG, "a")) {
            std::fputs((Line + "\n").c_str(), Log);
            std::fclose(Log);
        }
    }
};

const bool Registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(
        std::make_unique<CSkipReport>().release());
    return true;
}();

} // namespace
