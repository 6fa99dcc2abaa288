#pragma once
// A real OSC client (liblo), raw UDP datagrams, and a real ZeroMQ subscriber to the bridge.

#include "platform/osc_argument.h"
#include "tests/support/wait.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <lo/lo.h>
#include <zmq.hpp>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

Q_DECLARE_METATYPE(px::OscArguments)

namespace pxtest {

// A new liblo message holding `arguments`, in order.
inline lo_message osc_message(const px::OscArguments &arguments) {
    lo_message m = lo_message_new();
    for (const px::OscArgument &a : arguments) {
        const auto *integer = std::get_if<std::int64_t>(&a.value);
        const auto *real = std::get_if<double>(&a.value);
        const auto *bytes = std::get_if<QByteArray>(&a.value);
        const auto *tag = std::get_if<px::OscTimeTag>(&a.value);
        switch (a.type) {
        case 'i':
            lo_message_add_int32(m, std::int32_t(*integer));
            break;
        case 'h':
            lo_message_add_int64(m, *integer);
            break;
        case 'c':
            lo_message_add_char(m, char(*integer));
            break;
        case 'f':
            lo_message_add_float(m, float(*real));
            break;
        case 'd':
            lo_message_add_double(m, *real);
            break;
        case 's':
            lo_message_add_string(m, bytes->constData());
            break;
        case 'S':
            lo_message_add_symbol(m, bytes->constData());
            break;
        case 'T':
            lo_message_add_true(m);
            break;
        case 'F':
            lo_message_add_false(m);
            break;
        case 'N':
            lo_message_add_nil(m);
            break;
        case 'I':
            lo_message_add_infinitum(m);
            break;
        case 'm': {
            uint8_t midi[4];
            std::memcpy(midi, bytes->constData(), 4);
            lo_message_add_midi(m, midi);
            break;
        }
        case 'b': {
            lo_blob blob = lo_blob_new(bytes->size(), bytes->constData());
            lo_message_add_blob(m, blob);
            lo_blob_free(blob);
            break;
        }
        case 't':
            lo_message_add_timetag(m, lo_timetag{tag->seconds, tag->fraction});
            break;
        }
    }
    return m;
}

inline px::OscArgument str(const char *text) {
    return px::OscArgument::string(text);
}
inline px::OscArgument i32(std::int32_t v) {
    return px::OscArgument::int32(v);
}
inline px::OscArgument f32(float v) {
    return px::OscArgument::float32(v);
}

class OscClient {
public:
    explicit OscClient(int port = 5558)
        : address_(lo_address_new("127.0.0.1", std::to_string(port).c_str())), port_(port) {}
    ~OscClient() { lo_address_free(address_); }
    OscClient(const OscClient &) = delete;
    OscClient &operator=(const OscClient &) = delete;

    bool send(const char *path, const px::OscArguments &arguments = {}) {
        lo_message m = osc_message(arguments);
        const int sent = lo_send_message(address_, path, m);
        lo_message_free(m);
        return sent >= 0;
    }

    // Sends the messages as one bundle, with `when` as its time tag (default: immediately).
    bool send_bundle(const std::vector<std::pair<QByteArray, px::OscArguments>> &messages,
                     lo_timetag when = LO_TT_IMMEDIATE) {
        lo_bundle bundle = lo_bundle_new(when);
        for (const auto &[path, arguments] : messages)
            lo_bundle_add_message(bundle, path.constData(), osc_message(arguments));
        const int sent = lo_send_bundle(address_, bundle);
        lo_bundle_free_recursive(bundle);
        return sent >= 0;
    }

    // One datagram holding exactly `bytes`, well-formed or not.
    bool send_raw(const QByteArray &bytes) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(port_));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const auto sent = ::sendto(fd, bytes.constData(), size_t(bytes.size()), 0,
                                   reinterpret_cast<sockaddr *>(&to), sizeof to);
        ::close(fd);
        return sent == bytes.size();
    }

private:
    lo_address address_;
    int port_;
};

// A subscriber to the bridge, subscribed to everything. sync() is the way to line up with
// the publisher: it sends "/set sync <n>" until that arrives, so that every message it takes
// in afterwards was published after the marker.
class BridgeSubscriber {
public:
    BridgeSubscriber() : socket_(context_, zmq::socket_type::sub) {
        socket_.set(zmq::sockopt::subscribe, "");
        socket_.set(zmq::sockopt::linger, 0);
        socket_.connect("tcp://127.0.0.1:5557");
    }

    // Takes in whatever has arrived; returns the messages other than earlier sync markers.
    QStringList take() {
        QStringList got;
        zmq::message_t message;
        while (socket_.recv(message, zmq::recv_flags::dontwait)) {
            const QString text = QString::fromUtf8(message.data<char>(), int(message.size()));
            if (!text.startsWith(QLatin1String("/set,sync,")))
                got << text;
            else if (text == marker())
                synced_ = true;
        }
        return got;
    }

    // Sends a new marker (again every 100 ms: UDP may drop it) until it arrives. Returns what
    // arrived before it, or nothing and false on time-out.
    bool sync(OscClient &client, QStringList *before = nullptr, int timeout_ms = 20000) {
        ++counter_;
        synced_ = false;
        QStringList got;
        QElapsedTimer since_send;
        const bool done = spin_until(
            [&] {
                if (!since_send.isValid() || since_send.elapsed() > 100) {
                    client.send("/set", {px::OscArgument::string("sync"),
                                         px::OscArgument::int32(counter_)});
                    since_send.start();
                }
                got += take();
                return synced_;
            },
            timeout_ms);
        if (before)
            *before = got;
        return done;
    }

    // Waits for the next message that is not a marker.
    QString next(int timeout_ms = 10000) {
        spin_until([&] { return !(pending_ += take()).isEmpty(); }, timeout_ms);
        return pending_.isEmpty() ? QString() : pending_.takeFirst();
    }

    QString marker_log_line() const {
        return QStringLiteral("Setting 'sync' to '%1'").arg(counter_);
    }

private:
    QString marker() const { return QStringLiteral("/set,sync,%1").arg(counter_); }
    zmq::context_t context_;
    zmq::socket_t socket_;
    int counter_ = 0;
    bool synced_ = false;
    QStringList pending_;
};

} // namespace pxtest
