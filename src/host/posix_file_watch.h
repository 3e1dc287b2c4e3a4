// A watch on one file for the waiter: inotify on Linux, kqueue on the BSDs
// and macOS. It follows the name and the file a link there leads to, through
// the folders that hold them, so that a file replaced by rename (an editor's
// save) is followed as well as a write in place.
#pragma once

#include "klumet_features.h"

#include <string>
#include <vector>

namespace klumet {

class CPosixFileWatch {
  public:
    CPosixFileWatch();
    ~CPosixFileWatch();
    CPosixFileWatch(const CPosixFileWatch&) = delete;
    CPosixFileWatch& operator=(const CPosixFileWatch&) = delete;

    // Starts watching Path; false where this system has no watch or it
    // cannot be set up (the folder cannot be read, too many watches).
    bool Watch(const std::string& Path);
    // Why a part of the watch could not be made (empty: none failed).
    const std::string& Gap() const { return Missing; }
    // The descriptor that becomes readable on a change (-1: none).
    int Fd() const { return QueueFd; }
    // Takes what the descriptor holds; true when it told of the watched
    // file (or lost count, which may have been of it).
    bool TakeChange();

  private:
    struct CWatched {
        int Id;           // the watch (inotify) or the folder's descriptor (kqueue)
        std::string Name; // the entry in that folder
    };
    // The folders tell of names that come and go; the file of its writes.
    void Add(const std::string& Folder, const std::string& Name);
    void FollowFile(); // the watch on the file itself, anew after a replace
    void Close();
    int FileId = -1; // the file's watch (inotify) or descriptor (kqueue)
    int QueueFd = -1;
    std::string Path;
    std::string Missing; // the first part that could not be made, and why
    std::vector<CWatched> Watched;
};

} // namespace klumet
