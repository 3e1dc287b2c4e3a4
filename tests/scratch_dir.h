// A scratch folder under /tmp that is removed again, however the test ends.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdlib.h>
#include <string>

namespace klumet {

// The constructor makes a uniquely named folder and stores its path, which the file helpers prefix
// to names and the destructor deletes recursively.
class CScratchDir {
  public:
    CScratchDir() {
        std::string Template = (std::filesystem::temp_directory_path() / "klumet-XXXXXX").string();
        // mkdtemp fills in the X's in place; Path stays empty if it fails.
        if (mkdtemp(Template.data()) != nullptr) Path = Template;
    }
    ~CScratchDir() {
        std::error_code Ignored;
        // The error_code overload reports a failed removal without throwing from the destructor.
        if (!Path.empty()) std::filesystem::remove_all(Path, Ignored);
    }
    // A copy's destructor would remove the folder while the original still uses it.
    CScratchDir(const CScratchDir&) = delete;
    CScratchDir& operator=(const CScratchDir&) = delete;

    std::string operator/(const std::string& Name) const { return Path + "/" + Name; }
    void Put(const std::string& Name, const std::string& Text) const {
        std::ofstream(*this / Name, std::ios::binary) << Text;
    }
    std::string Get(const std::string& Name) const { return Read(*this / Name); }
    // A file that cannot be opened reads as "", just like an empty one.
    static std::string Read(const std::string& File) {
        std::ifstream In(File, std::ios::binary);
        std::stringstream S;
        S << In.rdbuf();
        return S.str();
    }

    std::string Path;
};

} // namespace klumet
