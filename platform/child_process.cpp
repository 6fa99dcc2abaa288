/*
 * Starts one child with posix_spawn, optionally piping its standard output to be read and thrown
 * away, then tracks its end through a pidfd that a QSocketNotifier watches on the GUI loop. When
 * the pidfd turns readable, collect() reaps the child with waitpid, reads what is left of the
 * discarded output and wakes every coroutine awaiting ended(). Signals go through the pidfd, so
 * they reach this child only. end_now(), which the destructor also runs, kills a child that still
 * runs and reaps it after a bounded wait.
 */
#include "platform/child_process.h"

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace px {

namespace {

// How long end_now() waits, in milliseconds, for the pidfd to report the end after SIGKILL before
// it leaves the child unreaped.
constexpr int kCollectAfterKillMs = 2000;

// Called directly: glibc 2.36 declares its wrappers without C linkage for C++.
int open_pidfd(pid_t pid) {
    return int(::syscall(SYS_pidfd_open, pid, 0));
}
int signal_pidfd(int pidfd, int signum) {
    return int(::syscall(SYS_pidfd_send_signal, pidfd, signum, nullptr, 0));
}

QString reason_for(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// posix_spawn's attributes and file actions, released however the start goes.
struct SpawnSetup {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    SpawnSetup() {
        ::posix_spawnattr_init(&attr);
        ::posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attr);
    }
};

} // namespace

// Both ends close on exec, so no child started later inherits them; a child gets the write end
// only through the dup2 onto its descriptor 1.
Pipe Pipe::create() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe2");
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

ChildProcess::ChildProcess() = default;

ChildProcess::~ChildProcess() {
    end_now();
}

void ChildProcess::start(const QStringList &argv, const Streams &streams) {
    // Read before the empty check so that the error can name it; an empty argv gives an empty name
    // here.
    program_ = argv.value(0);
    if (argv.isEmpty())
        throw ChildStartError(program_, QStringLiteral("no program given"));
    if (pid_ > 0)
        throw ChildStartError(program_, QStringLiteral("already started"));
    // The vector owns the bytes that `args` points into, so it must outlive the posix_spawn call
    // below.
    std::vector<QByteArray> encoded;
    for (const QString &arg : argv)
        encoded.push_back(QFile::encodeName(arg));
    std::vector<char *> args;
    for (QByteArray &arg : encoded)
        args.push_back(arg.data());
    // posix_spawn needs an argv that ends with a null pointer.
    args.push_back(nullptr);

    Pipe output;
    if (streams.discard_output)
        output = Pipe::create();

    SpawnSetup setup;
    sigset_t none;
    sigset_t all;
    ::sigemptyset(&none);
    ::sigfillset(&all);
    ::posix_spawnattr_setsigmask(&setup.attr, &none);
    ::posix_spawnattr_setsigdefault(&setup.attr, &all);
    ::posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (streams.input >= 0)
        ::posix_spawn_file_actions_adddup2(&setup.actions, streams.input, STDIN_FILENO);
    // With discard_output set, streams.output is ignored and the pipe's write end becomes the
    // child's standard output.
    const int out = streams.discard_output ? output.write.get() : streams.output;
    if (out >= 0)
        ::posix_spawn_file_actions_adddup2(&setup.actions, out, STDOUT_FILENO);
    ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

    pid_t pid = -1;
    const int error =
        ::posix_spawn(&pid, args.front(), &setup.actions, &setup.attr, args.data(), environ);
    if (error != 0)
        throw ChildStartError(program_, reason_for(error));
    pid_ = pid;
    collected_ = false;
    // A failed pidfd_open returns -1, which leaves pidfd_ empty and is caught by the check below.
    pidfd_ = UniqueFd(open_pidfd(pid));
    if (!pidfd_) {
        // Nothing could tell when it ends: it must not run untracked.
        const int open_error = errno;
        ::kill(pid, SIGKILL);
        collect(true);
        throw ChildStartError(program_, reason_for(open_error));
    }
    death_notifier_ = std::make_unique<QSocketNotifier>(pidfd_.get(), QSocketNotifier::Read);
    // Readable means the child has ended, so collect(false) uses WNOHANG and never blocks the
    // loop.
    connect(death_notifier_.get(), &QSocketNotifier::activated, this, [this] { collect(false); });

    // This process's copy of the write end closes when `output` goes out of scope, so the read end
    // reaches end of file once the child and anything it passed the pipe to are gone.
    if (streams.discard_output) {
        output_ = std::move(output.read);
        ::fcntl(output_.get(), F_SETFL, ::fcntl(output_.get(), F_GETFL) | O_NONBLOCK);
        output_notifier_ = std::make_unique<QSocketNotifier>(output_.get(), QSocketNotifier::Read);
        connect(output_notifier_.get(), &QSocketNotifier::activated, this,
                [this] { drain_output(); });
    }
}

bool ChildProcess::send(int signum) {
    if (!exists())
        return false;
    // Through the pidfd: never a process that took over the number after ours was collected.
    return signal_pidfd(pidfd_.get(), signum) == 0;
}

bool ChildProcess::send_terminate() {
    return send(SIGTERM);
}

bool ChildProcess::send_kill() {
    return send(SIGKILL);
}

void ChildProcess::drain_output() {
    // A bounded amount per call, so that a child writing without pause cannot hold the loop.
    char buffer[65536];
    // Sixteen reads of 64 KiB, so at most 1 MiB per call; EAGAIN returns with the notifier still
    // armed.
    for (int round = 0; round < 16; ++round) {
        const ssize_t n = ::read(output_.get(), buffer, sizeof buffer);
        if (n > 0 || (n < 0 && errno == EINTR))
            continue;
        if (n < 0 && errno == EAGAIN)
            return;
        output_notifier_.reset(); // the end, or an error that ends it
        output_.reset();
        return;
    }
}

// With `wait` true it blocks until the child ends; with false it returns at once if the child
// still runs.
void ChildProcess::collect(bool wait) {
    if (collected_ || pid_ <= 0)
        return;
    int status = 0;
    pid_t done;
    do
        done = ::waitpid(pid_, &status, wait ? 0 : WNOHANG);
    while (done < 0 && errno == EINTR);
    if (done == 0)
        return; // not ended yet
    // Ended (or collected by someone else: ECHILD); what it wrote before it ended is read now.
    collected_ = true;
    death_notifier_.reset();
    pidfd_.reset();
    if (output_) {
        // Reads up to 1 MiB of output that is still buffered; whatever remains is dropped when the
        // pipe closes.
        drain_output();
        output_notifier_.reset();
        output_.reset();
    }
    ended_.wake_all();
}

void ChildProcess::end_now() {
    if (!exists())
        return;
    send_kill();
    pollfd ended{pidfd_.get(), POLLIN, 0};
    // Only a readable pidfd (the child has ended) leads to a reap; on timeout exists() stays true.
    if (::poll(&ended, 1, kCollectAfterKillMs) > 0)
        collect(true);
}

} // namespace px
