#include "platform/osc_server.h"

#include "app/logging.h"
#include "platform/task.h"

#include <QMetaObject>
#include <QSocketNotifier>

#include <lo/lo.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <system_error>

namespace px {

namespace {

// liblo's error callback carries no context. Creation errors become the constructor's
// exception; what remains are datagrams that are not well-formed OSC.
void on_error(int number, const char *message, const char *) {
    if (number == LO_NOPORT || number == LO_UNKNOWNPROTO)
        return;
    osclogger.warning(QStringLiteral("Dropped a datagram that is not well-formed OSC: %1")
                          .arg(QString::fromUtf8(message ? message : "unknown error")));
}

// An argument points into the datagram, aligned to 4 bytes only: read it as bytes.
const char *bytes_of(const lo_arg *arg) {
    return reinterpret_cast<const char *>(arg);
}

template <typename T> T read_arg(const lo_arg *arg) {
    T value;
    std::memcpy(&value, bytes_of(arg), sizeof value);
    return value;
}

OscArgument to_argument(char type, lo_arg *arg) {
    switch (type) {
    case LO_INT32:
        return {type, std::int64_t(read_arg<std::int32_t>(arg))};
    case LO_INT64:
        return {type, read_arg<std::int64_t>(arg)};
    case LO_CHAR:
        return {type, std::int64_t(read_arg<unsigned char>(arg))};
    case LO_FLOAT:
        return {type, double(read_arg<float>(arg))};
    case LO_DOUBLE:
        return {type, read_arg<double>(arg)};
    case LO_STRING:
    case LO_SYMBOL:
        return {type, QByteArray(bytes_of(arg))};
    case LO_BLOB: {
        const auto blob = static_cast<lo_blob>(arg);
        return {type, QByteArray(static_cast<const char *>(lo_blob_dataptr(blob)),
                                 int(lo_blob_datasize(blob)))};
    }
    case LO_MIDI:
        return {type, QByteArray(bytes_of(arg), 4)};
    case LO_TIMETAG: {
        const auto tag = read_arg<lo_timetag>(arg);
        return {type, OscTimeTag{tag.sec, tag.frac}};
    }
    default: // T, F, N, I carry no data
        return {type, std::monostate{}};
    }
}

} // namespace

struct OscServer::Dispatch {
    static int handler(const char *path, const char *types, lo_arg **argv, int argc, lo_message,
                       void *user_data) {
        auto *self = static_cast<OscServer *>(user_data);
        for (const OscMethod &method : self->table_) {
            if (method.address != path)
                continue;
            // No exception may cross back into liblo.
            try {
                OscArguments arguments;
                arguments.reserve(size_t(argc));
                for (int i = 0; i < argc; ++i)
                    arguments.push_back(to_argument(types[i], argv[i]));
                method.handler(QString::fromUtf8(path), arguments);
            } catch (...) {
                report_task_failure(method.name, std::current_exception());
            }
        }
        return 0; // handled: liblo looks no further
    }
};

void OscServer::Free::operator()(void *server) const {
    lo_server_free(server);
}

OscServer::OscServer(int port, OscDispatchTable table)
    : table_(std::move(table)), datagram_(65536) {
    const std::string service = std::to_string(port);
    errno = 0;
    server_.reset(lo_server_new_with_proto(port ? service.c_str() : nullptr, LO_UDP, on_error));
    if (!server_) {
        const int error = errno;
        throw std::runtime_error(
            "Cannot receive OSC commands on UDP port " + service + ": " +
            (error ? std::generic_category().message(error) : "the port cannot be opened"));
    }
    const int fd = lo_server_get_socket_fd(server_.get());
    // liblo leaves its socket open across exec: the children must not inherit it.
    ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    // Room for a burst while the loop is busy elsewhere (the system may grant less).
    const int receive_buffer = receive_buffer_bytes;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    lo_server_enable_queue(server_.get(), 0, 1);
    lo_server_add_method(server_.get(), nullptr, nullptr, &Dispatch::handler, this);

    notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { receive_batch(); });
}

OscServer::~OscServer() {
    notifier_.reset();
}

int OscServer::port() const {
    return lo_server_get_port(server_.get());
}

int OscServer::socket_fd() const {
    return lo_server_get_socket_fd(server_.get());
}

void OscServer::receive_batch() {
    // Off while the batch runs, so a handler that spins the loop cannot re-enter.
    notifier_->setEnabled(false);
    const int fd = socket_fd();
    const auto deadline = std::chrono::steady_clock::now() + batch_time;
    for (int i = 0; i < batch_size && std::chrono::steady_clock::now() < deadline; ++i) {
        // One datagram, straight into liblo's parser: no poll per datagram.
        const ssize_t size = ::recv(fd, datagram_.data(), datagram_.size(), MSG_DONTWAIT);
        if (size < 0 && errno == EINTR)
            continue;
        if (size < 0) { // drained (or a socket error, which the read has cleared)
            notifier_->setEnabled(true);
            return;
        }
        lo_server_dispatch_data(server_.get(), datagram_.data(), size_t(size));
    }
    // More may be waiting: whatever else the loop has queued runs before the next batch.
    QMetaObject::invokeMethod(
        this, [this] { notifier_->setEnabled(true); }, Qt::QueuedConnection);
}

} // namespace px
