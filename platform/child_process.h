#pragma once
// One child process, started from an argument vector and awaited on the GUI thread's loop.

#include "platform/wait_list.h"

#include <QCoroTask>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <stdexcept>

namespace px {

// The program could not be started at all (missing, not executable, no resources).
struct ChildStartError : std::runtime_error {
    ChildStartError(QString program, QString reason)
        : std::runtime_error((program + QStringLiteral(": ") + reason).toStdString()),
          program(std::move(program)), reason(std::move(reason)) {}
    QString program;
    QString reason; // in plain words, e.g. "No such file or directory"
};

// The channel set-up of QProcess (forwarding, setStandardOutputProcess) is made on this object
// before launch(). In the child, before the program runs, the signal mask is emptied, every
// ignored signal (SIGPIPE and SIGXFSZ included) goes back to its default action, and every
// descriptor from 3 up is marked close-on-exec, so only 0, 1 and 2 reach the program.
//
// Whoever awaits launch() or ended() must keep the object alive until it resumes.
class ChildProcess : public QProcess {
    Q_OBJECT
  public:
    explicit ChildProcess(QObject *parent = nullptr);
    // A child still running is killed and collected first: see end_now().
    ~ChildProcess() override;

    // Starts argv[0] with the rest as its arguments, never through a shell, and suspends until
    // the program runs. Throws ChildStartError when it cannot be started.
    QCoro::Task<> launch(QStringList argv);

    // Send SIGTERM or SIGKILL; false, sending nothing, when the child no longer exists.
    bool send_terminate();
    bool send_kill();

    // Whether the child has been started and not yet ended and been collected.
    bool exists() const { return state() != QProcess::NotRunning; }

    // Suspends until the child has ended and been collected, with its output read to the end
    // the child left it at. Ready at once when it already has, or was never started.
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

  protected:
    void setupChildProcess() override;

  private:
    WaitList started_;
    WaitList ended_;
    QString start_error_;
};

} // namespace px
