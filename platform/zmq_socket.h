#pragma once
// A ZeroMQ socket served by the GUI thread's event loop, without polling.

#include <QByteArray>
#include <QCoroTask>
#include <QObject>

#include <zmq.hpp>

#include "platform/task.h"

#include <coroutine>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class QSocketNotifier;

namespace px {

// Thrown into a coroutine waiting on receive() when its socket is destroyed.
struct SocketClosed : Cancelled {
    SocketClosed() : Cancelled("socket closed") {}
};

class ZmqLoopSocket : public QObject {
    Q_OBJECT
  public:
    ZmqLoopSocket(zmq::context_t &context, zmq::socket_type type);
    ~ZmqLoopSocket() override;

    void bind(const std::string &address); // throws zmq::error_t

    // Suspends until a whole message (all of its frames) has arrived, and returns its frames.
    QCoro::Task<std::vector<zmq::message_t>> receive();

    // Sends one frame without blocking; returns false when ZeroMQ could not queue it.
    bool send(const QByteArray &frame);

  private:
    struct ReadableAwaiter;
    bool readable();
    void pump();
    void pump_later();

    zmq::socket_t socket_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::coroutine_handle<> waiter_;
    bool closed_ = false;
};

} // namespace px
