// Loads arbitrary bytes as klumet.cfg, writes them, loads that and writes
// again: nothing may crash, the two written texts must be the same, and every line of the input
// that the scheduler does not own must come out unchanged and in order.
#include "config/config_loader.h"
#include "config/config_writer.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::vector<std::string_view> Lines(std::string_view Text) {
    std::vector<std::string_view> Out;
    while (!Text.empty() && Text.front() != '\x1A') {
        const size_t End = Text.find_first_of("\r\x1A");
        Out.push_back(Text.substr(0, End));
        if (End == std::string_view::npos) break;
        Text.remove_prefix(End);
        if (Text.front() == '\r') Text.remove_prefix(1);
        if (!Text.empty() && Text.front() == '\n') Text.remove_prefix(1);
    }
    return Out;
}

[[noreturn]] void Fail(const char* What, const std::string& Input, const std::string& Output) {
    std::fprintf(stderr, "%s\n--- input\n%s\n--- output\n%s\n", What, Input.c_str(),
                 Output.c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace klumet;
    const std::string Text(reinterpret_cast<const char*>(Data), Size);
    const CConfig First = LoadConfig(Text);
    const std::string Once = ConfigText(First, 1);
    // The foreign lines, as a subsequence of the written lines.
    const auto Written = Lines(Once);
    size_t At = 0;
    for (const CLayoutLine& L : First.Layout.Lines) {
        if (L.Kind != ELine::Foreign) continue;
        while (At < Written.size() && Written[At] != First.Layout.Texts[L.Ref]) ++At;
        if (At == Written.size()) Fail("a line of the user's was lost or moved", Text, Once);
        ++At;
    }
    // Every comment, counted without the loader's help.
    size_t In = 0, Out = 0;
    for (auto L : Lines(Text)) In += !L.empty() && L.front() == ';';
    for (auto L : Written) Out += !L.empty() && L.front() == ';';
    if (In != Out) Fail("a comment was lost", Text, Once);
    if (!Once.ends_with(First.Layout.Tail)) Fail("the text after Ctrl-Z was lost", Text, Once);
    // Listening to the loader must not change what it reads.
    struct CCount : CLoadObserver {
        size_t Notes = 0;
        void Note(size_t, const std::string&) override { ++Notes; }
    } Observer;
    if (ConfigText(LoadConfig(Text, &Observer), 1) != Once) {
        std::fprintf(stderr, "the observer changed what the loader read\n");
        std::abort();
    }
    // The second rewrite at the same time: the reader ignores lastwrite, so
    // the texts must be equal to the byte.
    const std::string Twice = ConfigText(LoadConfig(Once), 1);
    if (Twice != Once) {
        std::fprintf(stderr, "a rewrite changed the meaning:\n--- first\n%s\n--- second\n%s\n",
                     Once.c_str(), Twice.c_str());
        std::abort();
    }
    return 0;
}
