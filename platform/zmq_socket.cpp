#include "platform/zmq_socket.h"

#include <QMetaObject>
#include <QPointer>
#include <QSocketNotifier>

#include <zmq_addon.hpp>

namespace px {

// ZMQ_FD is edge-triggered: it signals a change of state, not that input is waiting. So the
// waiter is resumed whenever ZMQ_EVENTS says there is input, checked from the notifier and again
// after every send and receive, or a message that queued up meanwhile would never be taken in.
struct ZmqLoopSocket::ReadableAwaiter {
    ZmqLoopSocket *self;
    bool await_ready() { return self->readable(); }
    void await_suspend(std::coroutine_handle<> h) { self->waiter_ = h; }
    void await_resume() const {
        if (self->closed_)
            throw SocketClosed();
    }
};

ZmqLoopSocket::ZmqLoopSocket(zmq::context_t &context, zmq::socket_type type)
    : socket_(context, type) {}

ZmqLoopSocket::~ZmqLoopSocket() {
    notifier_.reset();
    // Unsent replies must not hold up the context's termination.
    socket_.set(zmq::sockopt::linger, 0);
    if (waiter_) {
        // Let the waiting coroutine unwind now, while everything it refers to still exists.
        closed_ = true;
        std::exchange(waiter_, {}).resume();
    }
}

void ZmqLoopSocket::bind(const std::string &address) {
    socket_.bind(address);
}

bool ZmqLoopSocket::readable() {
    return (socket_.get(zmq::sockopt::events) & ZMQ_POLLIN) != 0;
}

void ZmqLoopSocket::pump() {
    if (waiter_ && readable())
        std::exchange(waiter_, {}).resume();
}

void ZmqLoopSocket::pump_later() {
    QMetaObject::invokeMethod(
        this, [this] { pump(); }, Qt::QueuedConnection);
}

QCoro::Task<std::vector<zmq::message_t>> ZmqLoopSocket::receive() {
    if (!notifier_) {
        const auto fd = socket_.get(zmq::sockopt::fd);
        notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { pump(); });
    }
    std::vector<zmq::message_t> frames;
    while (frames.empty()) {
        co_await ReadableAwaiter{this};
        if (!zmq::recv_multipart(socket_, std::back_inserter(frames), zmq::recv_flags::dontwait))
            frames.clear(); // nothing after all: wait again
    }
    pump_later();
    co_return frames;
}

bool ZmqLoopSocket::send(const QByteArray &frame) {
    const auto sent = socket_.send(zmq::const_buffer(frame.constData(), size_t(frame.size())),
                                   zmq::send_flags::dontwait);
    pump_later();
    return sent.has_value();
}

} // namespace px
