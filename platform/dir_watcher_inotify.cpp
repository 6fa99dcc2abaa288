// The directory watcher on Linux: inotify, read by a thread that the kernel wakes.

#ifdef __linux__

#include "platform/dir_watcher.h"
#include "platform/unique_fd.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace px {

namespace {

// A save is reported once the file is complete: closed after writing, or renamed into place.
// Creation and each single write are not watched: the file may still be empty or half-written.
constexpr uint32_t kMask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_ONLYDIR;

[[noreturn]] void cannot_watch(const QString &directory, int error) {
    throw std::runtime_error("Cannot watch directory '" + directory.toStdString() +
                             "': " + std::generic_category().message(error));
}

const char *kind_of(uint32_t mask) {
    if (mask & IN_CLOSE_WRITE)
        return DirEvent::kModified;
    if (mask & IN_MOVED_TO)
        return DirEvent::kCreated;
    if (mask & IN_MOVED_FROM)
        return DirEvent::kMoved;
    if (mask & IN_DELETE)
        return DirEvent::kDeleted;
    if (mask & IN_Q_OVERFLOW)
        return DirEvent::kOverflow;
    if (mask & IN_IGNORED)
        return DirEvent::kUnwatched;
    return nullptr;
}

// Shared by the owner and the thread; whichever lets go last closes the descriptors.
struct State {
    State(UniqueFd inotify_fd, UniqueFd wake_fd, QString dir, DirWatcher::Handler fn)
        : inotify(std::move(inotify_fd)), wake(std::move(wake_fd)), directory(std::move(dir)),
          handler(std::move(fn)) {}

    UniqueFd inotify;
    UniqueFd wake; // eventfd: readable once a stop is asked for
    QString directory;
    std::mutex gate; // held while the handler runs, and by stop() while it takes the handler
    DirWatcher::Handler handler; // empty once stopped
    std::atomic<bool> running{true};

    // Runs the handler unless stopped; returns whether it did.
    bool deliver(const QString &kind, const QString &src_path) {
        std::lock_guard lock(gate);
        if (!handler)
            return false;
        handler(DirEvent{kind, src_path});
        return true;
    }

    QString path_of(const char *name) const {
        if (*name == '\0')
            return directory;
        const QString entry = QFile::decodeName(name);
        return directory.endsWith(QLatin1Char('/')) ? directory + entry
                                                    : directory + QLatin1Char('/') + entry;
    }

    // Reports events until a stop is asked for or the directory can no longer be watched.
    void watch() {
        alignas(inotify_event) char buffer[16 * 1024];
        pollfd fds[2] = {{wake.get(), POLLIN, 0}, {inotify.get(), POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            if (fds[0].revents != 0)
                return;
            const ssize_t n = ::read(inotify.get(), buffer, sizeof buffer);
            if (n < 0) {
                if (errno == EAGAIN || errno == EINTR)
                    continue;
                break;
            }
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                at += ssize_t(sizeof(inotify_event) + event->len);
                const char *kind = kind_of(event->mask);
                if (!kind)
                    continue;
                const char *name = event->len > 0 ? event->name : "";
                if (!deliver(QLatin1String(kind), path_of(name)))
                    return;
                if (event->mask & IN_IGNORED)
                    return; // the watch is gone: the directory was removed or unmounted
            }
        }
        deliver(QLatin1String(DirEvent::kUnwatched), directory);
    }
};

class InotifyWatcher final : public DirWatcher {
  public:
    explicit InotifyWatcher(std::shared_ptr<State> state) : state_(std::move(state)) {
        // The thread takes no signals; they stay with the GUI thread, which handles them.
        sigset_t all, previous;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        try {
            std::thread([state = state_] {
                state->watch();
                state->running = false;
            }).detach();
        } catch (...) {
            pthread_sigmask(SIG_SETMASK, &previous, nullptr);
            throw;
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }

    ~InotifyWatcher() override { stop(); }

    void stop() override {
        Handler released; // destroyed outside the gate
        {
            std::lock_guard lock(state_->gate);
            released = std::exchange(state_->handler, nullptr);
        }
        const uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(state_->wake.get(), &one, sizeof one);
    }

    bool running() const override { return state_->running; }

  private:
    std::shared_ptr<State> state_;
};

} // namespace

std::unique_ptr<DirWatcher> DirWatcher::start(const QString &directory, Handler handler) {
    UniqueFd inotify(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (inotify.get() < 0)
        cannot_watch(directory, errno);
    if (::inotify_add_watch(inotify.get(), QFile::encodeName(directory).constData(), kMask) < 0)
        cannot_watch(directory, errno);
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (wake.get() < 0)
        cannot_watch(directory, errno);
    return std::make_unique<InotifyWatcher>(std::make_shared<State>(
        std::move(inotify), std::move(wake), directory, std::move(handler)));
}

} // namespace px

#endif // __linux__
