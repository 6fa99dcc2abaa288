/*
 * Both spawn functions start guarded(), a coroutine that may defer its first step with NextTick
 * and skips the body when its required owner has gone. It catches whatever escapes the body:
 * Cancelled is dropped silently, and anything else goes through report_task_failure to standard
 * error. The caller keeps no handle to the task.
 */
#include "platform/task.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <cstdio>
#include <exception>

namespace px {

void NextTick::await_suspend(std::coroutine_handle<> h) const {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
}

void report_task_failure(const QString &name, std::exception_ptr failure) {
    QString what = QStringLiteral("unknown failure");
    try {
        // Rethrowing is the only way to inspect an exception_ptr; a failure not derived from
        // std::exception keeps the "unknown failure" text.
        std::rethrow_exception(failure);
    } catch (const std::exception &e) {
        what = QString::fromUtf8(e.what());
    } catch (...) {
    }
    const QByteArray line =
        QStringLiteral("Unexpected failure in task '%1': %2\n").arg(name, what).toUtf8();
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
}

namespace {

QCoro::Task<> guarded(TaskFn fn, QString name, QPointer<QObject> owner, bool owned,
                      bool later = true) {
    if (later)
        co_await NextTick{};
    // `owned` tells "no owner given" apart from "owner destroyed", since a QPointer is null in
    // both cases.
    if (owned && !owner)
        co_return;
    try {
        co_await fn();
    } catch (const Cancelled &) {
    } catch (...) {
        report_task_failure(name, std::current_exception());
    }
}

} // namespace

void spawn(QString name, TaskFn fn, QObject *owner) {
    guarded(std::move(fn), std::move(name), owner, owner != nullptr);
}

void spawn_now(QString name, TaskFn fn) {
    guarded(std::move(fn), std::move(name), nullptr, false, false);
}

} // namespace px
