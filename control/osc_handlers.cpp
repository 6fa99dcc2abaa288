/*
 * Builds the OSC dispatch table, which maps each address to a handler, and defines those handlers.
 * "/clean" and "/set" turn their arguments into text with osc_text and publish it on the bridge
 * socket, inside the dispatch. "/watch" calls the application directly. "/loop", "/webcam" and
 * "/rtmp" are coroutines wrapped by sync_wrapper, which hands each one to the event loop as a
 * named task. Bad arguments throw std::invalid_argument with a message naming the address. The
 * table captures the application and the bridge socket by reference, so both must outlive it.
 */
#include "control/osc_handlers.h"

#include "app/logging.h"
#include "app/pxqtapp.h"
#include "control/osc_text.h"

#include <stdexcept>
#include <string>

namespace px {

namespace {

// Extra arguments are allowed; too few give, for example, "/loop needs a path, got 0 argument(s)".
void require_arguments(const QString &address, const OscArguments &arguments, size_t count,
                       const char *what) {
    if (arguments.size() < count)
        throw std::invalid_argument(address.toStdString() + " needs " + what + ", got " +
                                    std::to_string(arguments.size()) + " argument(s)");
}

// The first argument must be one for which is_string() holds; otherwise the error names its type
// tag.
QString path_argument(const QString &address, const OscArguments &arguments) {
    require_arguments(address, arguments, 1, "a path");
    if (!arguments[0].is_string())
        throw std::invalid_argument(address.toStdString() +
                                    " needs a path as a string, got an argument of type '" +
                                    arguments[0].type + "'");
    return osc_text(arguments[0]);
}

// The frame is the UTF-8 text, with no terminator. The result of the send is discarded.
void publish(zmq::socket_t &bridge, const QString &text) {
    const QByteArray frame = text.toUtf8();
    // A PUB socket never blocks: ZeroMQ drops the message for absent or slow subscribers.
    (void)bridge.send(zmq::const_buffer(frame.constData(), size_t(frame.size())),
                      zmq::send_flags::dontwait);
}

} // namespace

void clean_handler(zmq::socket_t &bridge, const QString &, const OscArguments &) {
    osclogger.info(QStringLiteral("Cleaning"));
    publish(bridge, QStringLiteral("/clean"));
}

// A name "gain" with float 0.5 publishes "/set,gain,0.5", because real_text gives "0.5".
void set_var_handler(zmq::socket_t &bridge, const QString &address, const OscArguments &arguments) {
    require_arguments(address, arguments, 2, "a name and a value");
    const QString name = osc_text(arguments[0]);
    const QString value = osc_text(arguments[1]);
    osclogger.info(QStringLiteral("Setting '%1' to '%2'").arg(name, value));
    publish(bridge, QStringLiteral("/set,") + name + QLatin1Char(',') + value);
}

void set_watched_file(PXQtApp &app, const QString &address, const OscArguments &arguments) {
    app._watch_file(path_argument(address, arguments));
}

// The address and arguments are taken by value, so the coroutine keeps its own copies across the
// co_await, after the dispatcher's references have ended.
QCoro::Task<> new_loop_file(PXQtApp &app, QString address, OscArguments arguments) {
    const QString path = path_argument(address, arguments);
    osclogger.info(QStringLiteral("Looping new file $") + path);
    co_await app._loopWithFile(path);
}

QCoro::Task<> webcam(PXQtApp &app, QString, OscArguments) {
    osclogger.info(QStringLiteral("Switching to Webcam"));
    co_await app._run_webcam();
}

QCoro::Task<> rtmp(PXQtApp &app, QString, OscArguments) {
    osclogger.info(QStringLiteral("Switching to RTMP"));
    co_await app._run_rtmp();
}

// The loop is captured by reference, so it must outlive the returned handler. The inner lambda
// copies the address and arguments, so the task owns them however late it runs.
OscHandler sync_wrapper(const EventLoop &loop, QString name, OscTaskHandler handler) {
    return [&loop, name = std::move(name),
            handler = std::move(handler)](const QString &address, const OscArguments &arguments) {
        loop.create_task(name,
                         [handler, address, arguments] { return handler(address, arguments); });
    };
}

OscDispatchTable osc_commands(PXQtApp &app, zmq::socket_t &bridge) {
    // This reference stays valid as long as `app` does, and the wrapped handlers capture it.
    const EventLoop &loop = app._loop;
    OscDispatchTable table;
    table.push_back({"/clean", QStringLiteral("clean_handler"),
                     [&bridge](const QString &address, const OscArguments &arguments) {
                         clean_handler(bridge, address, arguments);
                     }});
    table.push_back({"/set", QStringLiteral("set_var_handler"),
                     [&bridge](const QString &address, const OscArguments &arguments) {
                         set_var_handler(bridge, address, arguments);
                     }});
    table.push_back({"/watch", QStringLiteral("set_watched_file"),
                     [&app](const QString &address, const OscArguments &arguments) {
                         set_watched_file(app, address, arguments);
                     }});
    table.push_back({"/loop", QStringLiteral("new_loop_file"),
                     sync_wrapper(loop, QStringLiteral("new_loop_file"),
                                  [&app](QString address, OscArguments arguments) {
                                      return new_loop_file(app, address, arguments);
                                  })});
    table.push_back({"/webcam", QStringLiteral("webcam"),
                     sync_wrapper(loop, QStringLiteral("webcam"),
                                  [&app](QString address, OscArguments arguments) {
                                      return webcam(app, address, arguments);
                                  })});
    table.push_back({"/rtmp", QStringLiteral("rtmp"),
                     sync_wrapper(loop, QStringLiteral("rtmp"),
                                  [&app](QString address, OscArguments arguments) {
                                      return rtmp(app, address, arguments);
                                  })});
    return table;
}

} // namespace px
