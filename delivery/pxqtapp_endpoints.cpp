// The script endpoints: binding, and one request loop per endpoint.

#include "app/fatal.h"
#include "app/logging.h"
#include "app/pxqtapp.h"
#include "delivery/notification.h"
#include "delivery/verdict.h"

namespace {
std::unique_ptr<px::ScriptEndpoint> bind_endpoint(zmq::context_t &context, const QString &role,
                                                  int port) {
    auto endpoint = std::make_unique<px::ScriptEndpoint>(px::ScriptEndpoint{
        role, port, std::make_unique<px::ZmqLoopSocket>(context, zmq::socket_type::rep)});
    zmqlogger.info(QStringLiteral("Binding %1 socket to port %2").arg(role).arg(port));
    try {
        endpoint->socket->bind("tcp://*:" + std::to_string(port));
    } catch (const zmq::error_t &) {
        const QString message =
            QStringLiteral("Failed to bind to port :%1, maybe the program is already running?")
                .arg(port);
        zmqlogger.critical(message);
        px::fatal_startup_failure(message);
    }
    return endpoint;
}
} // namespace

std::vector<std::unique_ptr<px::ScriptEndpoint>> PXQtApp::zmq_create_sockets() {
    _zmq_context = std::make_unique<zmq::context_t>();
    std::vector<std::unique_ptr<px::ScriptEndpoint>> endpoints;
    endpoints.push_back(bind_endpoint(*_zmq_context, QStringLiteral("Clean script"), 5556));
    endpoints.push_back(bind_endpoint(*_zmq_context, QStringLiteral("Live script"), 5555));
    return endpoints;
}

QCoro::Task<> PXQtApp::zmq_start() {
    std::vector<px::ScriptEndpoint *> endpoints;
    for (const auto &endpoint : _endpoints)
        endpoints.push_back(endpoint.get());
    co_await zmq_start_servers(std::move(endpoints));
}

// Each request loop is a task of its own, so that a failure ends that loop only and is reported
// under its endpoint's name, while the other loop goes on.
QCoro::Task<> PXQtApp::zmq_start_servers(std::vector<px::ScriptEndpoint *> endpoints) {
    zmqlogger.debug(QStringLiteral("Starting ZMQ listen sockets"));
    for (auto *endpoint : endpoints)
        _loop.create_task(QStringLiteral("zmq_start_server(%1)").arg(endpoint->role),
                          [this, endpoint] { return zmq_start_server(*endpoint); });
    co_return;
}

QCoro::Task<> PXQtApp::zmq_start_server(px::ScriptEndpoint &endpoint) {
    for (;;) {
        // Every request marks the endpoint pending, whatever it holds, so that a malformed
        // one cannot wedge the endpoint: it is answered at the next push like any other.
        const auto frames = co_await endpoint.socket->receive();
        const QString text = px::request_text(frames);
        _should_send_code[&endpoint] = true;
        if (const auto title = px::verdict_title(text))
            notification(*title, text, QStringLiteral("PXDavuRezida"));
    }
}
