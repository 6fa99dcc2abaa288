#pragma once
// The OSC commands: one handler per address. They keep no state: "/clean" and "/set" go out
// on the bridge publisher at once, the others call the controller.

#include "platform/event_loop.h"
#include "platform/osc_server.h"

#include <QCoroTask>
#include <QString>

#include <zmq.hpp>

class PXQtApp;

namespace px {

using OscTaskHandler = std::function<QCoro::Task<>(QString address, OscArguments arguments)>;

// "/clean": publishes "/clean". Arguments are ignored.
void clean_handler(zmq::socket_t &bridge, const QString &address, const OscArguments &arguments);
// "/set" name value: publishes "/set,<name>,<value>". Further arguments are ignored.
void set_var_handler(zmq::socket_t &bridge, const QString &address, const OscArguments &arguments);
// "/watch" path: makes the path the watched script.
void set_watched_file(PXQtApp &app, const QString &address, const OscArguments &arguments);
// "/loop" path, "/webcam", "/rtmp": switch the source; they last as long as the run they start.
QCoro::Task<> new_loop_file(PXQtApp &app, QString address, OscArguments arguments);
QCoro::Task<> webcam(PXQtApp &app, QString address, OscArguments arguments);
QCoro::Task<> rtmp(PXQtApp &app, QString address, OscArguments arguments);

// A handler that starts `handler` as a new task named `name`, with the address and the
// arguments, and returns at once: nothing of `handler` runs inside the dispatch.
OscHandler sync_wrapper(const EventLoop &loop, QString name, OscTaskHandler handler);

// The six commands, in the order "/clean", "/set", "/watch", "/loop", "/webcam", "/rtmp".
OscDispatchTable osc_commands(PXQtApp &app, zmq::socket_t &bridge);

} // namespace px
