// Replays every file of the given folders through the fuzz target, so that
// the corpus is checked on every test run without libFuzzer; then one input
// too large to keep in the repository: a section of 300,000 timer lines.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size);

namespace {

void Replay(const std::string& Bytes) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(Bytes.data()), Bytes.size());
}

std::string LongSection() {
    std::string Text = "[long]\r\ncommand=x\r\n";
    for (int I = 0; I < 300000; ++I)
        Text += "timer=" + std::to_string(I * 7) + ",60,periodical,86400\r\n";
    return Text;
}

} // namespace

int main(int Argc, char** Argv) {
    size_t Count = 0;
    for (int I = 1; I < Argc; ++I)
        for (const auto& Entry : std::filesystem::directory_iterator(Argv[I])) {
            if (!Entry.is_regular_file()) continue;
            std::ifstream In(Entry.path(), std::ios::binary);
            Replay(std::string((std::istreambuf_iterator<char>(In)),
                               std::istreambuf_iterator<char>()));
            ++Count;
        }
    Replay(LongSection());
    std::printf("replayed %zu inputs and a generated section of 300000 timers\n", Count);
    return Count > 0 ? 0 : 1;
}
