#pragma once
// Fire-and-forget coroutines on the GUI thread's event loop.

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <coroutine>
#include <functional>
#include <stdexcept>

namespace px {

using TaskFn = std::function<QCoro::Task<>()>;

// A task that ends with this failure was cancelled because what it waited on went away; that
// is not reported.
struct Cancelled : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Awaiting this suspends the coroutine and resumes it on a later loop iteration.
struct NextTick {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) const;
    void await_resume() const noexcept {}
};

// Starts `fn` as a task. Nothing of it runs inside the caller: it takes its first step on a
// later loop iteration. `fn` and its captures stay alive until the task ends. A failure that
// escapes the task is reported on standard error, naming the task, and ends that task only.
// With an `owner`, a task whose owner is destroyed before its first step never runs.
void spawn(QString name, TaskFn fn, QObject *owner = nullptr);

// Starts `fn` as a task whose first step runs inside the caller. Only for a caller that is
// itself a loop iteration of its own, such as work posted from another thread, where waiting
// for a further iteration would only add latency.
void spawn_now(QString name, TaskFn fn);

// Writes the report of a failure that escaped task `name` to standard error.
void report_task_failure(const QString &name, std::exception_ptr failure);

} // namespace px
