#pragma once
// Waiting on predicates while the event loop runs; never a bare sleep.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>

#include <functional>

namespace pxtest {

// Processes events until `done` holds or `timeout_ms` has passed; returns `done()`.
inline bool spin_until(const std::function<bool()> &done, int timeout_ms = 10000) {
    QDeadlineTimer deadline(timeout_ms);
    while (!done()) {
        if (deadline.hasExpired())
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::usleep(500);
    }
    return true;
}

} // namespace pxtest
