// A file klumet cannot use is said to be so at the start, with its reason:
// the real binary on real files.
#include "e2e_support.h"
#include "klumet_features.h"

#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace klumet {
namespace {

// A job due at every pass, and a rewrite after each.
const std::string EveryPass =
    "cmdparams=-c\r\ncfgcheck=1\r\n\r\n[tick]\r\ncommand=true\r\npause=0\r\n"
    "timer=0,2147483647,once\r\n";

// A file that is there but cannot be read is said to be so, with its reason.
TEST(Unreadable, EachKindIsReportedWithItsReason) {
    struct CCase {
        const char* Name;
        void (*Make)(const std::string& Dir);
        const char* Reason;
    };
    const CCase Cases[] = {
        {"dangling link",
         [](const std::string& D) { (void)!symlink("gone", (D + "/klumet.cfg").c_str()); },
         "it is a symbolic link to a file that does not exist"},
        {"link loop",
         [](const std::string& D) { (void)!symlink("klumet.cfg", (D + "/klumet.cfg").c_str()); },
         "Too many levels of symbolic links"},
        {"socket",
         [](const std::string& D) {
             const int S = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un A{};
             A.sun_family = AF_UNIX;
             std::snprintf(A.sun_path, sizeof A.sun_path, "%s/klumet.cfg", D.c_str());
             (void)!bind(S, reinterpret_cast<sockaddr*>(&A), sizeof A);
             close(S);
         },
         "it is a socket"},
    };
    for (const CCase& C : Cases) {
        CKlumetProcess K;
        C.Make(K.Dir);
        K.Start();
        EXPECT_TRUE(K.WaitFor(std::string("cannot read klumet.cfg: ") + C.Reason))
            << C.Name << ": " << K.Output();
        K.Signal(SIGTERM);
        K.Wait();
    }
}

TEST(Immutable, AnImmutableFileIsRefusedAtStart) {
    if (!KLUMET_HAVE_RENAMEAT2 && !KLUMET_HAVE_ST_FLAGS)
        GTEST_SKIP() << "built without RENAME_EXCHANGE and without st_flags: an immutable file is "
                        "told only at the first rewrite";
    CKlumetProcess K;
    K.Put("klumet.cfg", EveryPass);
    if (ExitOf("chattr +i '" + K.Dir + "/klumet.cfg' 2>/dev/null") != 0)
        GTEST_SKIP() << "chattr +i does not work here";
    K.Start();
    const int Code = K.Wait();
    ExitOf("chattr -i '" + K.Dir + "/klumet.cfg'");
    EXPECT_EQ(Code, 1);
    EXPECT_NE(K.Output().find("it cannot be replaced: Operation not permitted"), std::string::npos)
        << K.Output();
    EXPECT_EQ(K.Output().find("[tick]"), std::string::npos);
}

} // namespace
} // namespace klumet
