/*
 * Tells a waiting caller that a file may have changed, through one descriptor that gathers events
 * from the file and from the folders that hold its name and its link target. Setting up opens the
 * queue, adds the folders, then the file; after that the caller waits on the descriptor and takes
 * the changes, which empties the queue and aims the file's watch anew. The inotify branch sorts
 * events by entry name, while the kqueue branch reports a change on whatever event comes. With
 * neither, setting up fails at once.
 */
#include "host/posix_file_watch.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#if KLUMET_HAVE_INOTIFY
#include <sys/inotify.h>
#elif KLUMET_HAVE_KQUEUE
#include <sys/event.h>
#endif

namespace klumet {

namespace {

struct CSplit {
    std::string Folder, Name;
};

CSplit SplitPath(const std::string& Path) {
    const size_t Slash = Path.rfind('/');
    if (Slash == std::string::npos) return {".", Path};
    // A slash at 0 is the root itself: "/tab" gives "/" and "tab", not an empty folder.
    return {Slash == 0 ? "/" : Path.substr(0, Slash), Path.substr(Slash + 1)};
}

// The file a chain of links at Path leads to; empty when Path is no link or
// leads nowhere.
std::string LinkTarget(const std::string& Path) {
    const CSplit At = SplitPath(Path);
    char Folder[PATH_MAX], File[PATH_MAX];
    if (realpath(At.Folder.c_str(), Folder) == nullptr) return {};
    if (realpath(Path.c_str(), File) == nullptr) return {};
    // Only the folder is resolved here, so links in the folder part alone do not count. With
    // /etc/tab a link to /srv/tab, Plain is "/etc/tab" and File "/srv/tab", and the target is
    // returned.
    std::string Plain = Folder;
    if (Plain != "/") Plain += '/';
    Plain += At.Name;
    return Plain == File ? std::string() : std::string(File);
}

#if KLUMET_HAVE_INOTIFY || KLUMET_HAVE_KQUEUE
// Why a watch on What could not be made, from errno.
std::string WatchFailure(const std::string& What) {
    const int Err = errno;
#if KLUMET_HAVE_INOTIFY
    if (Err == ENOSPC)
        return What +
               " cannot be watched: the limit of inotify watches, fs.inotify.max_user_watches, "
               "is reached";
    if (Err == EMFILE)
        return What + " cannot be watched: the limit of inotify instances, "
                      "fs.inotify.max_user_instances, is reached";
#endif
    return What + " cannot be watched: " + std::strerror(Err);
}
#endif

} // namespace

CPosixFileWatch::CPosixFileWatch() = default;

CPosixFileWatch::~CPosixFileWatch() {
    Close();
}

bool CPosixFileWatch::Watch(const std::string& File) {
    Close();
    // Cleared here and not in Close(), so that Gap() can still give the reason after a failed
    // start has closed the queue.
    Missing.clear();
#if KLUMET_HAVE_INOTIFY || KLUMET_HAVE_KQUEUE
#if KLUMET_HAVE_INOTIFY
    QueueFd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
#else
    QueueFd = kqueue();
    if (QueueFd >= 0) fcntl(QueueFd, F_SETFD, FD_CLOEXEC);
#endif
    if (QueueFd < 0) Missing = WatchFailure("the watch");
#endif
    if (QueueFd < 0) return false;
    Path = File;
    const CSplit At = SplitPath(File);
    Add(At.Folder, At.Name);
    if (const std::string Target = LinkTarget(File); !Target.empty()) {
        const CSplit To = SplitPath(Target);
        Add(To.Folder, To.Name);
    }
    if (Watched.empty()) {
        Close();
        return false;
    }
    // Comes after the folders, so a file replaced in between has already left an event in the
    // queue.
    FollowFile();
    return true;
}

#if KLUMET_HAVE_INOTIFY

void CPosixFileWatch::Close() {
    Watched.clear();
    FileId = -1;
    if (QueueFd >= 0) close(QueueFd); // drops every watch
    QueueFd = -1;
}

void CPosixFileWatch::Add(const std::string& Folder, const std::string& Name) {
    // Names only: a folder where a job writes its own files stays quiet.
    const uint32_t Mask = IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_DELETE_SELF |
                          IN_MOVE_SELF | IN_ONLYDIR;
    // inotify gives the same id for a folder added twice: a link and its target side by side make
    // two entries with one Id, told apart by Name.
    const int Id = inotify_add_watch(QueueFd, Folder.c_str(), Mask);
    if (Id >= 0)
        Watched.push_back({Id, Name});
    else if (Missing.empty())
        Missing = WatchFailure("the folder " + Folder);
}

void CPosixFileWatch::FollowFile() {
    // Through links, to the file they lead to; a missing file is seen by
    // its folder when it comes.
    if (FileId >= 0) inotify_rm_watch(QueueFd, FileId);
    // Removing the old watch queues one last event under the old id, which TakeChange() no longer
    // matches once FileId holds the new one.
    FileId =
        inotify_add_watch(QueueFd, Path.c_str(),
                          IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF);
    // A file that is not there is seen by its folder when it comes.
    if (FileId < 0 && errno != ENOENT && Missing.empty())
        Missing = WatchFailure("the file " + Path);
}

bool CPosixFileWatch::TakeChange() {
    bool Changed = false;
    // The kernel packs events of varying length into the buffer, each a header and len bytes of
    // name; the alignment lets them be read in place.
    alignas(inotify_event) char Buffer[8192];
    for (;;) {
        const ssize_t N = read(QueueFd, Buffer, sizeof Buffer);
        if (N < 0 && errno == EINTR) continue;
        if (N <= 0) break;
        for (ssize_t At = 0; At < N;) {
            const auto* E = reinterpret_cast<const inotify_event*>(Buffer + At);
            At += static_cast<ssize_t>(sizeof(inotify_event) + E->len);
            if ((E->mask & IN_Q_OVERFLOW) || (FileId >= 0 && E->wd == FileId)) Changed = true;
            // Other entries of the folder are passed over: with Name "tab", an event for
            // "tab.lock" changes nothing.
            for (const CWatched& W : Watched)
                // A folder that went away or moved tells nothing more.
                if (W.Id == E->wd && (E->len == 0 || W.Name == E->name)) Changed = true;
        }
    }
    // The name may lead to another file now.
    if (Changed) FollowFile();
    return Changed;
}

#elif KLUMET_HAVE_KQUEUE

// Here each folder is held by an open descriptor of its own, which closing the queue would not
// release.
void CPosixFileWatch::Close() {
    for (const CWatched& W : Watched) close(W.Id);
    Watched.clear();
    if (FileId >= 0) close(FileId);
    FileId = -1;
    if (QueueFd >= 0) close(QueueFd);
    QueueFd = -1;
}

void CPosixFileWatch::Add(const std::string& Folder, const std::string&) {
    // A folder tells only that some entry changed: the caller's stamp decides.
    const int Fd = open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (Fd < 0) {
        if (Missing.empty()) Missing = WatchFailure("the folder " + Folder);
        return;
    }
    struct kevent E;
    // EV_CLEAR resets the event once it is fetched; without it the loop in TakeChange() would get
    // the same event again and again.
    EV_SET(&E, Fd, EVFILT_VNODE, EV_ADD | EV_CLEAR, NOTE_WRITE | NOTE_DELETE | NOTE_RENAME, 0,
           nullptr);
    if (kevent(QueueFd, &E, 1, nullptr, 0, nullptr) != 0) {
        if (Missing.empty()) Missing = WatchFailure("the folder " + Folder);
        close(Fd);
        return;
    }
    // The name stays empty, as this branch never compares it.
    Watched.push_back({Fd, {}});
}

void CPosixFileWatch::FollowFile() {
    if (FileId >= 0) close(FileId); // closing drops its filter too
    // Non-blocking, so that a FIFO under this name cannot hold up the open.
    FileId = open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (FileId < 0) {
        if (errno != ENOENT && Missing.empty()) Missing = WatchFailure("the file " + Path);
        return;
    }
    struct kevent E;
    EV_SET(&E, FileId, EVFILT_VNODE, EV_ADD | EV_CLEAR,
           NOTE_WRITE | NOTE_EXTEND | NOTE_ATTRIB | NOTE_DELETE | NOTE_RENAME, 0, nullptr);
    if (kevent(QueueFd, &E, 1, nullptr, 0, nullptr) != 0 && Missing.empty())
        Missing = WatchFailure("the file " + Path);
}

bool CPosixFileWatch::TakeChange() {
    bool Changed = false;
    struct kevent E[16];
    // A zero timeout makes kevent only look: the loop ends as soon as nothing is pending.
    const timespec Zero{0, 0};
    while (kevent(QueueFd, nullptr, 0, E, 16, &Zero) > 0) Changed = true;
    if (Changed) FollowFile();
    return Changed;
}

#else

// QueueFd stays -1 in this branch, so Watch() returns false before it would call Add() or
// FollowFile().
void CPosixFileWatch::Close() {}
void CPosixFileWatch::Add(const std::string&, const std::string&) {}
void CPosixFileWatch::FollowFile() {}
bool CPosixFileWatch::TakeChange() {
    return false;
}

#endif

} // namespace klumet
