// Who besides a file's owner and root can change what a root klumet would
// run: the file (through each link on the way) and the folders that hold
// them.
#pragma once

#include "host/files.h"

#include <string>

namespace klumet {

CTrust TrustOf(const std::string& Path);

} // namespace klumet
