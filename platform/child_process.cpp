#include "platform/child_process.h"

#include <QRegularExpression>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace px {

namespace {

constexpr int kCollectAfterKillMs = 2000;

// Runs in the child between fork and exec: system calls only.
void mark_descriptors_close_on_exec(int from) {
#ifdef CLOSE_RANGE_CLOEXEC
    if (::close_range(unsigned(from), ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
#endif
    rlimit limit{};
    const int top = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                        ? int(limit.rlim_cur)
                        : 65536;
    for (int fd = from; fd < top; ++fd) {
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC))
            ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

void restore_default_signals() {
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Handlers are reset by exec; ignored signals are not.
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP)
            continue;
        struct sigaction current {};
        if (::sigaction(sig, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
            current.sa_handler == SIG_IGN)
            ::signal(sig, SIG_DFL);
    }
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGXFSZ, SIG_DFL);
}

// QProcess names the failing call ("execve: No such file or directory"); the reason alone
// reads better on the status line.
QString plain_reason(QString error) {
    static const QRegularExpression call(QStringLiteral("^(execve|execvp|chdir): "));
    error.remove(call);
    return error.isEmpty() ? QStringLiteral("unknown failure") : error;
}

} // namespace

ChildProcess::ChildProcess(QObject *parent) : QProcess(parent) {
    connect(this, &QProcess::started, this, [this] { started_.wake_all(); });
    connect(this, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        start_error_ = plain_reason(errorString());
        started_.wake_all();
        ended_.wake_all();
    });
    connect(this, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this, [this] {
        started_.wake_all();
        ended_.wake_all();
    });
}

ChildProcess::~ChildProcess() {
    end_now();
}

void ChildProcess::setupChildProcess() {
    restore_default_signals();
    mark_descriptors_close_on_exec(3);
}

QCoro::Task<> ChildProcess::launch(QStringList argv) {
    if (argv.isEmpty())
        throw ChildStartError(QString(), QStringLiteral("no program given"));
    setProgram(argv.takeFirst());
    setArguments(argv);
    start_error_.clear();
    start(); // a failure may be reported inside, or later from the child
    while (state() == QProcess::Starting)
        co_await started_.wait();
    if (!start_error_.isEmpty())
        throw ChildStartError(program(), start_error_);
}

bool ChildProcess::send_terminate() {
    if (!exists())
        return false;
    terminate();
    return true;
}

bool ChildProcess::send_kill() {
    if (!exists())
        return false;
    kill();
    return true;
}

void ChildProcess::end_now() {
    if (!exists())
        return;
    kill();
    // ~QProcess would wait up to 30 s; a killed child goes at once unless the kernel holds it.
    if (!waitForFinished(kCollectAfterKillMs))
        setProcessState(QProcess::NotRunning);
}

} // namespace px
