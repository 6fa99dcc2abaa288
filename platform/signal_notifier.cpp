/*
 * Each instance owns a non-blocking, close-on-exec pipe whose write end is stored per signal
 * number in a global table. The installed handler only writes one byte to that pipe. A
 * QSocketNotifier on the read end drains it on the GUI thread and emits raised(). The destructor
 * restores the saved disposition before closing the pipe.
 */
#include "platform/signal_notifier.h"

#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unistd.h>

namespace px {

namespace {
// Write ends of the pipes, per signal number; read by the async-signal handler only.
volatile sig_atomic_t g_write_fd[NSIG];

void on_signal(int signum) {
    // write() may change errno, so it is saved and restored to leave the interrupted code's errno
    // as it was.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(g_write_fd[signum], &byte, 1);
    errno = saved;
}
} // namespace

SignalNotifier::SignalNotifier(int signum) : signum_(signum) {
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe2");
    g_write_fd[signum] = fds_[1];
    notifier_ = std::make_unique<QSocketNotifier>(fds_[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
        char buf[64];
        // The non-blocking read returns -1 once the pipe is empty, so several signals queued
        // before the loop turns yield a single raised().
        while (::read(fds_[0], buf, sizeof buf) > 0) {
        }
        emit raised();
    });
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(signum, &action, &previous_);
}

SignalNotifier::~SignalNotifier() {
    ::sigaction(signum_, &previous_, nullptr);
    notifier_.reset();
    ::close(fds_[0]);
    ::close(fds_[1]);
}

} // namespace px
