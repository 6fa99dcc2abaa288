#include "platform/task.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <cstdio>
#include <exception>
#include <memory>

namespace px {

void NextTick::await_suspend(std::coroutine_handle<> h) const {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
}

void report_task_failure(const QString &name, std::exception_ptr failure) {
    QString what = QStringLiteral("unknown failure");
    try {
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

QCoro::Task<> guarded(TaskFn fn, QString name) {
    co_await NextTick{};
    try {
        co_await fn();
    } catch (const Cancelled &) {
    } catch (...) {
        report_task_failure(name, std::current_exception());
    }
}

struct JoinState {
    size_t remaining = 0;
    std::exception_ptr failure;
    std::coroutine_handle<> waiter;
    void wake() {
        if (waiter && (failure || remaining == 0))
            std::exchange(waiter, {}).resume();
    }
};

QCoro::Task<> join_member(TaskFn fn, std::shared_ptr<JoinState> state) {
    try {
        co_await fn();
    } catch (...) {
        if (!state->failure)
            state->failure = std::current_exception();
    }
    --state->remaining;
    state->wake();
}

struct JoinAwaiter {
    std::shared_ptr<JoinState> state;
    bool await_ready() const noexcept { return state->failure || state->remaining == 0; }
    void await_suspend(std::coroutine_handle<> h) const { state->waiter = h; }
    void await_resume() const {
        if (state->failure)
            std::rethrow_exception(state->failure);
    }
};

} // namespace

void spawn(QString name, TaskFn fn) { guarded(std::move(fn), std::move(name)); }

QCoro::Task<> run_concurrently(std::vector<TaskFn> fns) {
    auto state = std::make_shared<JoinState>();
    state->remaining = fns.size();
    for (auto &fn : fns)
        join_member(std::move(fn), state); // runs eagerly up to its first suspension
    // Not a temporary: g++ 12 destroys a braced temporary awaiter twice when its
    // await_resume throws, which released `state` once too often.
    JoinAwaiter joined{state};
    co_await joined;
}

} // namespace px
