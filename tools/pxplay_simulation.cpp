// Simulated player: drains the video stream on its standard input and ends with it, asks the
// Live script endpoint for a script ("PING"), runs every script it receives in a JavaScript
// engine and sends its next request with "OK" or the engine's error text, and prints on
// standard error what reaches it from the parameter bridge.

#include <QCoreApplication>
#include <QJSEngine>
#include <QJSValue>

#include <zmq.hpp>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

// A script that runs longer than this (an endless loop) is stopped and reported.
constexpr std::chrono::seconds kTimeLimit{2};

void say(const QString &text) {
    std::fprintf(stderr, "pxplay (simulation): %s\n", qPrintable(text));
    std::fflush(stderr);
}

// Leaves at once: the threads still block in their reads and ZeroMQ calls.
[[noreturn]] void leave(const QString &why, int status) {
    say(why);
    std::_Exit(status);
}

void drain_stdin() {
    char buf[64 * 1024];
    for (;;) {
        const ssize_t n = read(0, buf, sizeof buf);
        if (n > 0)
            continue;
        if (n < 0 && errno == EINTR)
            continue;
        leave(QStringLiteral("end of the video stream"), 0);
    }
}

void print_bridge(zmq::context_t &context) {
    try {
        zmq::socket_t sub(context, zmq::socket_type::sub);
        sub.set(zmq::sockopt::subscribe, "");
        sub.connect("tcp://127.0.0.1:5557");
        for (zmq::message_t message; sub.recv(message);)
            say(QStringLiteral("bridge: ") +
                QString::fromUtf8(message.data<char>(), int(message.size())));
    } catch (const zmq::error_t &e) {
        leave(QStringLiteral("parameter bridge: ") + QString::fromUtf8(e.what()), 1);
    }
}

// Interrupts the engine once the time limit has passed, unless it is destroyed first.
class Deadline {
  public:
    explicit Deadline(QJSEngine &engine)
        : thread_([this, &engine] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!done_changed_.wait_for(lock, kTimeLimit, [this] { return done_; }))
                  engine.setInterrupted(true);
          }) {}
    ~Deadline() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        done_changed_.notify_one();
        thread_.join();
    }

  private:
    std::mutex mutex_;
    std::condition_variable done_changed_;
    bool done_ = false;
    std::thread thread_;
};

// Runs the script as a program of a fresh engine. "OK", or the text of what it threw (an
// error with the line it names).
QString check(const QString &script) {
    QJSEngine engine;
    // Caught inside the engine: evaluate() alone gives a thrown string back like a result.
    QJSValue run = engine.evaluate(QStringLiteral("(function (source) {"
                                                  "  try { (0, eval)(source); return {}; }"
                                                  "  catch (e) { return { error: e }; }"
                                                  "})"));
    QJSValue outcome;
    {
        const Deadline deadline(engine);
        outcome = run.call({script});
    }
    if (engine.isInterrupted())
        return QStringLiteral("Error: the script ran longer than %1 s and was stopped")
            .arg(kTimeLimit.count());
    if (!outcome.hasOwnProperty(QStringLiteral("error")))
        return QStringLiteral("OK");
    const QJSValue error = outcome.property(QStringLiteral("error"));
    if (!error.isError())
        return QStringLiteral("Uncaught exception: ") + error.toString();
    return error.toString() + QStringLiteral(" (line ") +
           error.property(QStringLiteral("lineNumber")).toString() + QLatin1Char(')');
}

QString argument_after(const QStringList &args, const QString &option) {
    const int at = args.indexOf(option);
    return at >= 0 && at + 1 < args.size() ? args[at + 1] : QStringLiteral("(none)");
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    say(QStringLiteral("started, script %1 (not run)")
            .arg(argument_after(app.arguments(), QStringLiteral("-s"))));
    zmq::context_t context;
    std::thread(drain_stdin).detach();
    std::thread(print_bridge, std::ref(context)).detach();

    try {
        zmq::socket_t req(context, zmq::socket_type::req);
        req.connect("tcp://127.0.0.1:5555");
        QString request = QStringLiteral("PING");
        for (;;) {
            const QByteArray bytes = request.toUtf8();
            req.send(zmq::buffer(bytes.constData(), size_t(bytes.size())));
            zmq::message_t reply;
            if (!req.recv(reply))
                leave(QStringLiteral("no reply from the Live script endpoint"), 1);
            const QString script = QString::fromUtf8(reply.data<char>(), int(reply.size()));
            request = check(script);
            say(QStringLiteral("received a script of %1 characters: %2")
                    .arg(script.size())
                    .arg(request));
        }
    } catch (const zmq::error_t &e) {
        leave(QStringLiteral("Live script endpoint: ") + QString::fromUtf8(e.what()), 1);
    }
}
