#pragma once
// Coroutines waiting for something to happen on the GUI thread's loop.

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <utility>
#include <vector>

namespace px {

// Whoever awaits wait() suspends until the next wake_all(). Waiters are resumed on a later loop
// iteration, never inside wake_all(), so that what woke them may finish (or destroy the object
// that woke them) first. A waiter wakes for any event: it re-checks what it waits for.
class WaitList {
  public:
    struct Awaiter {
        WaitList &list;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) const { list.waiters_.push_back(h); }
        void await_resume() const noexcept {}
    };

    WaitList() = default;
    WaitList(const WaitList &) = delete;
    WaitList &operator=(const WaitList &) = delete;

    Awaiter wait() { return Awaiter{*this}; }

    void wake_all() {
        for (const auto h : std::exchange(waiters_, {}))
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
    }

  private:
    std::vector<std::coroutine_handle<>> waiters_;
};

} // namespace px
