#pragma once
// Watches the entries of one directory, non-recursively, on a thread of its own.

#include <QString>

#include <functional>
#include <memory>

namespace px {

// One change to an entry of the watched directory.
struct DirEvent {
    // A finished file: renamed into place ("created") or closed after being opened for writing
    // ("modified"). A file that is still being written is never reported.
    static constexpr const char *kCreated = "created";
    static constexpr const char *kModified = "modified";
    static constexpr const char *kDeleted = "deleted";
    static constexpr const char *kMoved = "moved"; // renamed away; `src_path` is the old name
    // Not about one entry (`src_path` is the directory): the kernel dropped events, or the
    // directory can no longer be watched (removed, unmounted) and the thread has ended.
    static constexpr const char *kOverflow = "overflow";
    static constexpr const char *kUnwatched = "unwatched";

    QString kind;
    QString src_path; // the directory as given, joined with the entry's name
};

class DirWatcher {
  public:
    // Called on the watcher's thread, once per event, in the order the system reports them. It
    // must not stop its own watcher.
    using Handler = std::function<void(const DirEvent &)>;

    // Starts watching `directory`. Throws std::runtime_error, naming the directory, when it
    // cannot be watched (missing, not a directory, no permission, out of watches).
    static std::unique_ptr<DirWatcher> start(const QString &directory, Handler handler);

    // Stops, as stop() does.
    virtual ~DirWatcher() = default;

    // Once this returns, the handler is never called again and has been released. It waits
    // at most for a handler call already under way, never for the thread, which ends on its
    // own soon after and frees its resources itself.
    virtual void stop() = 0;

    // Whether the thread still runs.
    virtual bool running() const = 0;
};

} // namespace px
