// Save-to-reply latency: from the writer's close of the saved script to the player's REQ
// socket receiving its text, for the application (in this process, on its own event loop)
// beside a minimal inotify + ZeroMQ loop in plain C. Saves alternate between the two, so that
// load from elsewhere on the machine falls on both alike.

#include "app/pxqtapp.h"
#include "bench/save_latency_floor.h"
#include "platform/event_loop.h"

#include <QApplication>
#include <QTemporaryDir>

#include <zmq.hpp>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSaves = 500;
constexpr int kWarmUp = 20;

bool port_free(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    ::close(fd);
    return free;
}

// A script of a realistic size, different at every save.
std::string script_text(int save) {
    std::string text = "// save " + std::to_string(save) + "\n";
    while (text.size() < 2048)
        text += "mb.forEach((m) => { m.mv[0] += Math.sin(t * 0.01) * 4; });\n";
    return text;
}

// A player on one endpoint that saves the script and times the reply.
class Player {
  public:
    Player(zmq::context_t &context, const std::string &endpoint, std::string path,
           std::function<bool()> pending)
        : socket_(context, zmq::socket_type::req), path_(std::move(path)),
          pending_(std::move(pending)) {
        socket_.set(zmq::sockopt::linger, 0);
        socket_.connect(endpoint);
    }

    // One request, one save once the request has been taken in, and the reply.
    double save_and_wait_us(int save) {
        socket_.send(zmq::str_buffer("PING"));
        while (!pending_())
            std::this_thread::yield();
        const std::string text = script_text(save);
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, text.data(), text.size()) != ssize_t(text.size()))
            fail("cannot write " + path_);
        // A reply already here would answer an earlier event, and the figure would mean nothing.
        zmq::pollitem_t item{static_cast<void *>(socket_), 0, ZMQ_POLLIN, 0};
        zmq::poll(&item, 1, std::chrono::milliseconds(0));
        if (item.revents != 0)
            fail("a reply came before the save was closed");
        // Timed from the call: the close wakes the watcher, which may run before it returns.
        const auto closed = Clock::now();
        ::close(fd);
        zmq::message_t reply;
        if (!socket_.recv(reply))
            fail("no reply");
        const auto received = Clock::now();
        if (reply.to_string() != text)
            fail("the reply is not the saved text");
        return std::chrono::duration<double, std::micro>(received - closed).count();
    }

  private:
    [[noreturn]] static void fail(const std::string &why) {
        std::fprintf(stderr, "bench_save_latency: %s\n", why.c_str());
        std::exit(1);
    }
    zmq::socket_t socket_;
    std::string path_;
    std::function<bool()> pending_;
};

struct Figures {
    double median, p99;
};

Figures figures(std::vector<double> us) {
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[(us.size() * 99 + 99) / 100 - 1]};
}

} // namespace

int main(int argc, char *argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The script ports are fixed: wait for tests that bind them, and refuse a running copy.
    const int lock =
        ::open("/tmp/pxdavurezida-fixed-ports.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (lock >= 0)
        ::flock(lock, LOCK_EX);
    if (!port_free(5555) || !port_free(5556)) {
        std::fprintf(stderr, "bench_save_latency: ports 5555/5556 are taken\n");
        return 1;
    }

    QApplication app(argc, argv);
    px::EventLoop loop(app);
    PXQtApp window(app, loop);
    const px::ScriptEndpoint *live = nullptr;
    for (const auto &endpoint : window._endpoints)
        if (endpoint->port == 5555)
            live = endpoint.get();

    QTemporaryDir app_dir, floor_dir;
    const QString app_script = app_dir.filePath(QStringLiteral("live.js"));
    window._watch_file(app_script);
    floor_server *floor = floor_start(floor_dir.path().toLocal8Bit().constData(), "live.js");
    if (!floor) {
        std::fprintf(stderr, "bench_save_latency: cannot start the floor\n");
        return 1;
    }

    std::vector<double> app_us, floor_us;
    std::thread players([&] {
        zmq::context_t context;
        Player to_app(context, "tcp://127.0.0.1:5555", app_script.toStdString(), [&] {
            // The flag is the GUI thread's: read it there.
            bool pending = false;
            QMetaObject::invokeMethod(
                &window, [&] { return window._should_send_code.at(live); },
                Qt::BlockingQueuedConnection, &pending);
            return pending;
        });
        Player to_floor(context, floor_endpoint(floor),
                        floor_dir.filePath(QStringLiteral("live.js")).toStdString(),
                        [&] { return floor_pending(floor) != 0; });
        for (int save = 0; save < kWarmUp + kSaves; ++save) {
            const double a = to_app.save_and_wait_us(save);
            const double f = to_floor.save_and_wait_us(save);
            if (save >= kWarmUp) {
                app_us.push_back(a);
                floor_us.push_back(f);
            }
        }
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    app.exec();
    players.join();
    floor_stop(floor);

    const Figures a = figures(app_us), f = figures(floor_us);
    std::printf("Save-to-reply latency over %d saves (in place, %zu bytes), close to reply:\n",
                kSaves, script_text(0).size());
    std::printf("  floor (C, inotify + ZeroMQ)  median %7.1f us   p99 %7.1f us\n", f.median, f.p99);
    std::printf("  application                  median %7.1f us   p99 %7.1f us\n", a.median, a.p99);
    std::printf("  median ratio %.2f (target <= 1.5), application p99 %.3f ms (target < 2 ms)\n",
                a.median / f.median, a.p99 / 1000.0);
    return 0;
}
