// Loads arbitrary bytes as klumet.cfg, writes them, loads that and writes
// again: nothing may crash, and the two written texts must be the same but
// for the lastwrite line.
#include "config/config_loader.h"
#include "config/config_writer.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace klumet;
    const std::string Text(reinterpret_cast<const char*>(Data), Size);
    const std::string Once = ConfigText(LoadConfig(Text), 1);
    // Listening to the loader must not change what it reads.
    struct CCount : CLoadObserver {
        size_t Notes = 0;
        void Note(size_t, const std::string&) override { ++Notes; }
    } Observer;
    if (ConfigText(LoadConfig(Text, &Observer), 1) != Once) {
        std::fprintf(stderr, "the observer changed what the loader read\n");
        std::abort();
    }
    std::string Twice = ConfigText(LoadConfig(Once), 2);
    const std::string Mark = "\r\nlastwrite=2\r\n";
    const size_t At = Twice.find(Mark);
    if (At != std::string::npos) Twice.replace(At, Mark.size(), "\r\nlastwrite=1\r\n");
    if (Twice != Once) {
        std::fprintf(stderr, "a rewrite changed the meaning:\n--- first\n%s\n--- second\n%s\n",
                     Once.c_str(), Twice.c_str());
        std::abort();
    }
    return 0;
}
