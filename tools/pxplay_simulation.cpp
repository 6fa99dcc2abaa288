// Simulated player: drains the video stream on its standard input, asks the Live script
// endpoint for a script ("PING"), checks every script it receives with a JavaScript engine and
// sends its next request with "OK" or the engine's error text, and prints on standard error
// what reaches it from the parameter bridge.

#include <QCoreApplication>
#include <QJSEngine>
#include <QJSValue>

#include <zmq.hpp>

#include <cstdio>
#include <thread>
#include <unistd.h>

namespace {

void say(const QString &text) {
    std::fprintf(stderr, "pxplay (simulation): %s\n", qPrintable(text));
    std::fflush(stderr);
}

void drain_stdin() {
    char buf[64 * 1024];
    while (read(0, buf, sizeof buf) > 0) {
    }
    say(QStringLiteral("end of the video stream"));
}

void print_bridge(zmq::context_t &context) {
    zmq::socket_t sub(context, zmq::socket_type::sub);
    sub.set(zmq::sockopt::subscribe, "");
    sub.connect("tcp://127.0.0.1:5557");
    for (zmq::message_t message; sub.recv(message);)
        say(QStringLiteral("bridge: ") + QString::fromUtf8(message.to_string().c_str()));
}

// "OK", or the engine's error with the line it names.
QString check(const QString &script) {
    QJSEngine engine;
    const QJSValue result = engine.evaluate(script, QStringLiteral("script.js"));
    if (!result.isError())
        return QStringLiteral("OK");
    return result.toString() + QStringLiteral(" (line ") +
           result.property(QStringLiteral("lineNumber")).toString() + QLatin1Char(')');
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    say(QStringLiteral("started"));
    zmq::context_t context;
    std::thread(drain_stdin).detach();
    std::thread(print_bridge, std::ref(context)).detach();

    zmq::socket_t req(context, zmq::socket_type::req);
    req.connect("tcp://127.0.0.1:5555");
    QString request = QStringLiteral("PING");
    for (;;) {
        const QByteArray bytes = request.toUtf8();
        req.send(zmq::buffer(bytes.constData(), size_t(bytes.size())));
        zmq::message_t reply;
        if (!req.recv(reply))
            return 1;
        const QString script = QString::fromUtf8(static_cast<const char *>(reply.data()),
                                                  int(reply.size()));
        request = check(script);
        say(QStringLiteral("received a script of %1 characters: %2").arg(script.size()).arg(request));
    }
}
