// The identity role: whose rights klumet holds, and taking another user's
// for good (a root klumet on a user's file runs as that user).
#pragma once

#include <string>

namespace klumet {

class CIdentity {
  public:
    virtual ~CIdentity() = default;
    virtual bool Root() const = 0;
    // Takes the user's uid, gid and supplementary groups, for good; empty on
    // success, else why not. Name gets the user's name.
    virtual std::string Become(long Uid, std::string& Name) = 0;
};

} // namespace klumet
