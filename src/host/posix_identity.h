// The identity on POSIX: the effective uid, and initgroups, setgid, setuid.
#pragma once

#include "host/identity.h"

namespace klumet {

class CPosixIdentity : public CIdentity {
  public:
    bool Root() const override;
    std::string Become(long Uid, std::string& Name) override;
};

// The user's name for a uid, or the number as text.
std::string UserName(long Uid);

} // namespace klumet
