#pragma once
// The one event loop of the GUI thread, as the controller uses it.

#include "platform/task.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include <functional>
#include <memory>

namespace px {

class EventLoop {
  public:
    // The loop is the application's own; the object only needs it to exist.
    explicit EventLoop(QCoreApplication &) : lifetime_(std::make_unique<QObject>()) {}

    // Starts `fn` as a new task; it first runs on a later loop iteration, provided this loop
    // object still exists then.
    void create_task(QString name, TaskFn fn) const {
        spawn(std::move(name), std::move(fn), lifetime_.get());
    }

    // Tasks created so far that have not taken their first step never will.
    void drop_pending_tasks() { lifetime_ = std::make_unique<QObject>(); }

    // Thread-safe: runs `fn` on the loop's thread. Dropped if `context` is destroyed first.
    static void call_soon_threadsafe(QObject *context, std::function<void()> fn) {
        QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
    }

  private:
    std::unique_ptr<QObject> lifetime_;
};

} // namespace px
