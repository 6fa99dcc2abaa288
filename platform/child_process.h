#pragma once
// One child process, started from an argument vector and awaited on the GUI thread's loop.

#include "platform/unique_fd.h"
#include "platform/wait_list.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <stdexcept>
#include <sys/types.h>
#include <utility>

class QSocketNotifier;

namespace px {

// An owned file descriptor, closed when it goes.
// Both ends of a new pipe, each close-on-exec.
struct Pipe {
    UniqueFd read;
    UniqueFd write;
    static Pipe create(); // throws std::system_error
};

// The program could not be started at all (missing, not executable, no resources).
struct ChildStartError : std::runtime_error {
    ChildStartError(QString program, QString reason)
        : std::runtime_error((program + QStringLiteral(": ") + reason).toStdString()),
          program(std::move(program)), reason(std::move(reason)) {}
    QString program;
    QString reason; // in plain words, e.g. "No such file or directory"
};

// The program starts with an empty signal mask, every signal at its default action (SIGPIPE
// and SIGXFSZ included, whatever this process does with them), in this process's group, with
// its environment and working directory, and with descriptors 0, 1 and 2 only. It is spawned
// without copying this process (posix_spawn), so a start costs well under a millisecond even
// from a large application.
//
// Whoever awaits ended() must keep the object alive until it resumes.
class ChildProcess : public QObject {
    Q_OBJECT
  public:
    // Where a standard stream of the child comes from: this process's own (inherited), a given
    // descriptor, or (standard output only) a pipe that this object reads and discards.
    struct Streams {
        int input = -1;  // -1: inherited
        int output = -1; // -1: inherited, unless discard_output
        bool discard_output = false;
    };

    ChildProcess();
    // A child still running is killed and collected first: see end_now().
    ~ChildProcess() override;

    // Starts argv[0] with the rest as its arguments, never through a shell, and returns once
    // the program runs. The descriptors in `streams` are duplicated into the child; the caller
    // keeps (and closes) its own. Throws ChildStartError when the program cannot be started.
    void start(const QStringList &argv, const Streams &streams);

    // Send SIGTERM or SIGKILL; false, sending nothing, when the child no longer exists.
    bool send_terminate();
    bool send_kill();

    // Whether the child has been started and not yet ended and been collected.
    bool exists() const { return pid_ > 0 && !collected_; }
    const QString &program() const { return program_; }
    qint64 pid() const { return pid_; }

    // Suspends until the child has ended and been collected, with what it wrote to a
    // discarded output read to its end. Ready at once when it already has, or never started.
    struct EndedAwaiter {
        ChildProcess &child;
        bool await_ready() const noexcept { return !child.exists(); }
        void await_suspend(std::coroutine_handle<> h) const {
            child.ended_.wait().await_suspend(h);
        }
        void await_resume() const noexcept {}
    };
    EndedAwaiter ended() { return EndedAwaiter{*this}; }

    // Kills a child that still runs and collects it, waiting a bounded time for the kernel to
    // let it go; a child that still has not gone is left to itself rather than block.
    void end_now();

  private:
    bool send(int signum);
    void collect(bool wait);
    void drain_output();

    QString program_;
    pid_t pid_ = -1;
    bool collected_ = false;
    UniqueFd pidfd_;
    UniqueFd output_;
    std::unique_ptr<QSocketNotifier> death_notifier_;
    std::unique_ptr<QSocketNotifier> output_notifier_;
    WaitList ended_;
};

} // namespace px
