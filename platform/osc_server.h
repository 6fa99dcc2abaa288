#pragma once
// An OSC 1.0 server on UDP, served by the GUI thread's event loop through its socket
// descriptor: no thread of its own, no polling.

#include "platform/osc_argument.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class QSocketNotifier;

namespace px {

using OscHandler = std::function<void(const QString &address, const OscArguments &arguments)>;

// One entry of the dispatch table: the handler for messages whose address is exactly
// `address`. `name` names the handler when a failure escapes it.
struct OscMethod {
    QByteArray address;
    QString name;
    OscHandler handler;
};

using OscDispatchTable = std::vector<OscMethod>;

class OscServer : public QObject {
    Q_OBJECT
  public:
    // Datagrams handled per wake-up, at most, and for no longer than batch_time (a bundle can
    // hold hundreds of messages); then the loop gets its turn before the next ones.
    static constexpr int batch_size = 64;
    static constexpr std::chrono::milliseconds batch_time{5};
    // The receive buffer asked for, so that a burst is not lost while the loop is busy
    // elsewhere; the system may grant less (net.core.rmem_max).
    static constexpr int receive_buffer_bytes = 1 << 20;

    // Binds UDP `port` on all IPv4 interfaces (0: any free port). Throws std::runtime_error
    // with a plain message when that fails, for instance when the port is taken.
    OscServer(int port, OscDispatchTable table);
    ~OscServer() override;
    OscServer(const OscServer &) = delete;
    OscServer &operator=(const OscServer &) = delete;

    int port() const;
    int socket_fd() const;

    // Messages are dispatched one at a time, the messages of a bundle in their order and at
    // once whatever its time tag. An address is compared as it is: OSC patterns are not
    // expanded, so "/s?t" reaches nothing. Messages to other addresses are ignored. A failure
    // escaping a handler is reported on standard error, naming the handler; the next message
    // is handled as usual. Datagrams that are not well-formed OSC are dropped with a warning.
    // Note: liblo 0.31 does not know the RGBA colour type ('r'); a message carrying one is
    // dropped as not well-formed.

  private:
    struct Free {
        void operator()(void *server) const;
    };
    struct Dispatch; // liblo's callbacks
    void receive_batch();

    std::unique_ptr<void, Free> server_;
    OscDispatchTable table_;
    std::vector<char> datagram_; // room for the largest UDP payload
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace px
