// Remote control over OSC, and the parameter bridge to the player.

#include "app/fatal.h"
#include "app/logging.h"
#include "app/pxqtapp.h"
#include "control/osc_handlers.h"

QCoro::Task<> PXQtApp::osc_start_server() {
    _osc_context = std::make_unique<zmq::context_t>();
    oscbridgesocket = std::make_unique<zmq::socket_t>(*_osc_context, zmq::socket_type::pub);
    // Messages a subscriber has not taken must not hold up the end of the process.
    oscbridgesocket->set(zmq::sockopt::linger, 0);
    zmqlogger.info(QStringLiteral("OSC bridge to pixrot serving on port 5557"));
    try {
        oscbridgesocket->bind("tcp://*:5557");
    } catch (const zmq::error_t &) {
        px::fatal_startup_failure(
            QStringLiteral("Failed to bind to port :5557, maybe the program is already running?"));
    }
    px::OscDispatchTable commands = px::osc_commands(*this, *oscbridgesocket);
    osclogger.info(QStringLiteral("Starting OSC server on port 5558"));
    // A failure here (the port is taken) ends this task only: no remote control then.
    _osc_server = std::make_unique<px::OscServer>(5558, std::move(commands));
    co_return;
}
