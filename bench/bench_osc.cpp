// OSC to bridge: latency, throughput and event-loop stalls of the OSC server with the "/set"
// handler on a Qt event loop, measured in the same run as a minimal liblo-to-ZeroMQ forwarder
// in plain C (the floor). Loopback only. Prints its figures; run by hand, in a Release build.
//
// Targets: p99 latency of "/set" at 1000 messages/s under 1 ms; in bursts of 100,000 "/set",
// nothing lost at any rate the floor forwards without loss, at least 95% of what the floor
// delivers above that; the longest stall of the event loop during a burst under 20 ms.

#include "bench/osc_floor.h"
#include "control/osc_handlers.h"
#include "platform/osc_server.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTemporaryFile>
#include <QTimer>

#include <lo/lo.h>
#include <zmq.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int latency_messages = 5000;
constexpr int latency_rate = 1000;
constexpr int burst_messages = 100000;
const std::vector<int> burst_rates = {10000, 20000, 50000, 100000, 200000, 400000, 0}; // 0: unpaced

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// Takes in everything the bridge publishes, on a thread of its own.
class Subscriber {
public:
    Subscriber(zmq::context_t &context, const std::string &endpoint)
        : receive_ns_(new std::atomic<std::int64_t>[latency_messages]) {
        for (int n = 0; n < latency_messages; ++n)
            receive_ns_[n] = -1;
        thread_ = std::thread([this, &context, endpoint] { run(context, endpoint); });
    }
    ~Subscriber() {
        stop_ = true;
        thread_.join();
    }

    std::atomic<long> burst_count{0};
    std::atomic<int> probe_seen{-1};
    std::atomic<std::int64_t> last_ns{0};
    std::int64_t receive_ns(int seq) const { return receive_ns_[seq]; }

private:
    void run(zmq::context_t &context, const std::string &endpoint) {
        zmq::socket_t socket(context, zmq::socket_type::sub);
        socket.set(zmq::sockopt::rcvhwm, 0);
        socket.set(zmq::sockopt::rcvtimeo, 20);
        socket.set(zmq::sockopt::linger, 0);
        socket.set(zmq::sockopt::subscribe, "");
        socket.connect(endpoint);
        zmq::message_t message;
        while (!stop_) {
            if (!socket.recv(message))
                continue;
            const std::string text = message.to_string();
            const std::int64_t at = now_ns();
            if (text.rfind("/set,p,", 0) == 0) {
                ++burst_count;
                last_ns = at;
            } else if (text.rfind("/set,lat,", 0) == 0) {
                const int seq = std::stoi(text.substr(9));
                if (seq >= 0 && seq < latency_messages)
                    receive_ns_[seq] = at;
                last_ns = at;
            } else if (text.rfind("/set,probe,", 0) == 0) {
                probe_seen = std::stoi(text.substr(11));
            }
        }
    }
    std::unique_ptr<std::atomic<std::int64_t>[]> receive_ns_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Longest gap between ticks of a 1 ms timer on the event loop, from start() to stop().
struct StallMeter {
    QTimer ticker;
    std::atomic<bool> measuring{false};
    std::atomic<std::int64_t> longest_ns{0};
    std::int64_t last = 0;

    StallMeter() {
        ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticker, &QTimer::timeout, [this] { tick(); });
    }
    // From another thread.
    void start() {
        QMetaObject::invokeMethod(
            &ticker,
            [this] {
                longest_ns = 0;
                last = 0;
                measuring = true;
                ticker.start(1);
            },
            Qt::BlockingQueuedConnection);
    }
    double stop() {
        QMetaObject::invokeMethod(
            &ticker,
            [this] {
                measuring = false;
                ticker.stop();
            },
            Qt::BlockingQueuedConnection);
        return double(longest_ns) / 1e6;
    }
    void tick() {
        const std::int64_t now = now_ns();
        if (measuring && last) {
            const std::int64_t gap = now - last;
            if (gap > longest_ns)
                longest_ns = gap;
        }
        last = now;
    }
};

struct Burst {
    int rate;
    long delivered;
    double seconds;
    double stall_ms;
};

struct Results {
    double idle_stall_ms = 0; // the longest stall over one second without traffic
    long latency_received = 0;
    double p50_ms = 0, p99_ms = 0, max_ms = 0;
    std::vector<Burst> bursts;
};

class Sender {
public:
    explicit Sender(int port)
        : address_(lo_address_new("127.0.0.1", std::to_string(port).c_str())) {}
    ~Sender() { lo_address_free(address_); }
    Sender(const Sender &) = delete;
    Sender &operator=(const Sender &) = delete;

    void probe(Subscriber &subscriber) {
        const int id = ++probes_;
        while (subscriber.probe_seen != id) {
            lo_send(address_, "/set", "si", "probe", id);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // Sends `count` messages, `rate` per second (from 10,000 a second on, in groups of one
    // millisecond's worth; for rate 0 as fast as possible), calling `send(n)` for each.
    template <typename Fn> double paced(int count, int rate, Fn send) {
        const auto start = Clock::now();
        const int per_ms = rate >= 10000 ? rate / 1000 : rate ? 1 : count;
        for (int n = 0; n < count;) {
            for (int k = 0; k < per_ms && n < count; ++k, ++n)
                send(n);
            if (rate)
                std::this_thread::sleep_until(
                    start + std::chrono::microseconds(std::int64_t(n) * 1000000 / rate));
        }
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

    lo_address address() const { return address_; }

private:
    lo_address address_;
    int probes_ = 0;
};

// Waits until nothing has arrived for 300 ms (at most 10 s).
void wait_quiet(Subscriber &subscriber) {
    const auto limit = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (now_ns() - subscriber.last_ns > 300'000'000)
            return;
    }
}

// One side under test: where to send OSC, and who listens to what it publishes.
struct Side {
    Sender sender;
    Subscriber &subscriber;
    StallMeter *stalls; // the event loop's, for the application
    Results results;
};

void summarise_latency(Side &side, const std::vector<std::int64_t> &sent_ns) {
    std::vector<double> latencies;
    for (int n = 0; n < latency_messages; ++n)
        if (side.subscriber.receive_ns(n) >= 0)
            latencies.push_back(double(side.subscriber.receive_ns(n) - sent_ns[size_t(n)]) / 1e6);
    std::sort(latencies.begin(), latencies.end());
    Results &r = side.results;
    r.latency_received = long(latencies.size());
    if (!latencies.empty()) {
        r.p50_ms = latencies[latencies.size() / 2];
        r.p99_ms = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
        r.max_ms = latencies.back();
    }
}

// Each side gets `latency_rate` messages a second, the two interleaved half a period apart,
// so that both see the same conditions.
void measure_latency(Side &floor, Side &app) {
    floor.sender.probe(floor.subscriber);
    app.sender.probe(app.subscriber);
    std::vector<std::int64_t> floor_sent(latency_messages), app_sent(latency_messages);
    floor.sender.paced(2 * latency_messages, 2 * latency_rate, [&](int k) {
        Side &side = k % 2 ? app : floor;
        (k % 2 ? app_sent : floor_sent)[size_t(k / 2)] = now_ns();
        lo_send(side.sender.address(), "/set", "si", "lat", k / 2);
    });
    wait_quiet(floor.subscriber);
    wait_quiet(app.subscriber);
    summarise_latency(floor, floor_sent);
    summarise_latency(app, app_sent);
}

void measure_burst(Side &side, int rate) {
    side.sender.probe(side.subscriber);
    side.subscriber.burst_count = 0;
    if (side.stalls)
        side.stalls->start();
    const double seconds = side.sender.paced(burst_messages, rate, [&](int n) {
        lo_send(side.sender.address(), "/set", "sf", "p", float(n) * 0.001f);
    });
    wait_quiet(side.subscriber);
    const double stall_ms = side.stalls ? side.stalls->stop() : 0.0;
    side.results.bursts.push_back({rate, side.subscriber.burst_count, seconds, stall_ms});
}

// Floor and application take turns at each measurement, so that the load of the machine
// weighs on both alike.
void measure_both(Side &floor, Side &app) {
    floor.sender.probe(floor.subscriber);
    app.sender.probe(app.subscriber);
    app.stalls->start();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    app.results.idle_stall_ms = app.stalls->stop();

    measure_latency(floor, app);
    for (int rate : burst_rates) {
        measure_burst(floor, rate);
        measure_burst(app, rate);
    }
}

const char *rate_name(int rate, char *buffer, size_t size) {
    if (rate)
        std::snprintf(buffer, size, "%d/s", rate);
    else
        std::snprintf(buffer, size, "unpaced");
    return buffer;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication application(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    zmq::context_t context;
    std::printf("bench_osc: %d \"/set\" at %d/s for latency, bursts of %d\n", latency_messages,
                latency_rate, burst_messages);

    // The floor, on a thread of its own.
    px_floor *forwarder = px_floor_new(context.handle());
    if (!forwarder) {
        std::fprintf(stderr, "the floor could not be set up\n");
        return 2;
    }
    std::atomic<bool> stop{false};
    std::thread forwarder_thread([&] {
        px_floor_run(
            forwarder,
            [](void *user) { return int(static_cast<std::atomic<bool> *>(user)->load()); }, &stop);
    });

    // The application's OSC server and "/set" handler on this thread's event loop, its log
    // going to a file.
    zmq::socket_t bridge(context, zmq::socket_type::pub);
    bridge.set(zmq::sockopt::linger, 0);
    bridge.bind("tcp://127.0.0.1:*");
    const std::string endpoint = bridge.get(zmq::sockopt::last_endpoint);
    px::OscServer server(0, {{"/set", QStringLiteral("set_var_handler"),
                              [&](const QString &address, const px::OscArguments &arguments) {
                                  px::set_var_handler(bridge, address, arguments);
                              }}});
    StallMeter stalls;
    QTemporaryFile log;
    log.open();
    std::fflush(stderr);
    const int saved_stderr = ::dup(2);
    ::dup2(log.handle(), 2);

    Subscriber floor_subscriber(context, px_floor_endpoint(forwarder));
    Subscriber app_subscriber(context, endpoint);
    Side floor{Sender(px_floor_osc_port(forwarder)), floor_subscriber, nullptr, {}};
    Side app{Sender(server.port()), app_subscriber, &stalls, {}};
    std::thread controller([&] {
        measure_both(floor, app);
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                  Qt::QueuedConnection);
    });
    QCoreApplication::exec();
    controller.join();
    stop = true;
    forwarder_thread.join();
    px_floor_free(forwarder);

    std::fflush(stderr);
    ::dup2(saved_stderr, 2);
    ::close(saved_stderr);
    std::printf("(the application side logged %lld bytes)\n", log.size());

    std::printf("\nlatency OSC -> subscriber at %d/s     received   p50 ms   p99 ms   max ms\n",
                latency_rate);
    for (const auto &[name, r] :
         {std::pair{"floor (C forwarder)", &floor.results}, std::pair{"application", &app.results}})
        std::printf("  %-35s %8ld %8.3f %8.3f %8.3f\n", name, r->latency_received, r->p50_ms,
                    r->p99_ms, r->max_ms);

    std::printf("\nburst of %d      floor delivered   app delivered   app/floor   send s   "
                "longest loop stall ms\n",
                burst_messages);
    bool ok = app.results.p99_ms < 1.0 && app.results.latency_received == latency_messages;
    double worst_stall = 0;
    for (size_t n = 0; n < app.results.bursts.size(); ++n) {
        const Burst &f = floor.results.bursts[n];
        const Burst &a = app.results.bursts[n];
        char name[32];
        const bool lossless_floor = f.delivered == burst_messages;
        const bool pass = lossless_floor ? a.delivered == burst_messages
                                         : double(a.delivered) >= 0.95 * double(f.delivered);
        ok = ok && pass;
        worst_stall = std::max(worst_stall, a.stall_ms);
        std::printf("  %-14s %16ld %15ld %10.1f%% %8.2f %12.2f   %s\n",
                    rate_name(a.rate, name, sizeof name), f.delivered, a.delivered,
                    f.delivered ? 100.0 * double(a.delivered) / double(f.delivered) : 0.0,
                    a.seconds, a.stall_ms, pass ? "ok" : "BELOW TARGET");
    }
    std::printf("  (idle, no traffic: longest loop stall %.2f ms)\n", app.results.idle_stall_ms);
    ok = ok && worst_stall < 20.0;
    std::printf(
        "\np99 latency %.3f ms (target < 1 ms), longest stall %.2f ms (target < 20 ms): %s\n",
        app.results.p99_ms, worst_stall, ok ? "all targets met" : "TARGETS MISSED");
    return ok ? 0 : 1;
}
