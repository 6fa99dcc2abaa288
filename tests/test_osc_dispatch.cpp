// The OSC server on the event loop, fed by a real liblo client and raw UDP datagrams, and the
// task adapter of the source commands.

#include "control/osc_handlers.h"
#include "control/osc_text.h"
#include "platform/osc_server.h"
#include "tests/osc_test_support.h"
#include "tests/support/wait.h"

#include <QCoreApplication>
#include <QTemporaryFile>
#include <QtTest>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using pxtest::f32;
using pxtest::i32;
using pxtest::str;

namespace {

struct Call {
    QString address;
    QStringList arguments; // type tag, ':', text form
};

QStringList describe(const px::OscArguments &arguments) {
    QStringList out;
    for (const auto &a : arguments)
        out << QString(QLatin1Char(a.type)) + QLatin1Char(':') + px::osc_text(a);
    return out;
}

// Records every call of the handler registered for each address.
struct Recorder {
    std::vector<Call> calls;
    px::OscMethod method(const char *address) {
        return {address, QString::fromLatin1(address),
                [this](const QString &path, const px::OscArguments &a) {
                    calls.push_back({path, describe(a)});
                }};
    }
    QStringList addresses() const {
        QStringList out;
        for (const auto &c : calls)
            out << c.address;
        return out;
    }
};

// Standard error, redirected into a file while it lives.
class StderrCapture {
public:
    StderrCapture() {
        file_.open();
        std::fflush(stderr);
        saved_ = ::dup(2);
        ::dup2(file_.handle(), 2);
    }
    ~StderrCapture() {
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
    }
    QString text() {
        std::fflush(stderr);
        QFile read(file_.fileName());
        read.open(QIODevice::ReadOnly);
        return QString::fromUtf8(read.readAll());
    }

private:
    QTemporaryFile file_;
    int saved_ = -1;
};

} // namespace

class TestOscDispatch : public QObject {
    Q_OBJECT
private slots:
    void arguments_arrive_in_order_with_their_types() {
        Recorder recorder;
        px::OscServer server(0, {recorder.method("/set")});
        pxtest::OscClient client(server.port());
        px::OscArguments all = {str("name"),
                                i32(-7),
                                f32(0.1f),
                                px::OscArgument::int64(-12345678901),
                                px::OscArgument::float64(0.1),
                                {'S', QByteArray("sym")},
                                {'c', std::int64_t('x')},
                                px::OscArgument::boolean(true),
                                px::OscArgument::boolean(false),
                                {'N', std::monostate{}},
                                {'I', std::monostate{}},
                                {'b', QByteArray("\x00\xff", 2)},
                                {'m', QByteArray("\x01\x90\x3c\x7f", 4)},
                                {'t', px::OscTimeTag{3913056000u, 0x40000000u}}};
        QVERIFY(client.send("/set", all));
        QVERIFY(pxtest::spin_until([&] { return recorder.calls.size() == 1; }));
        QCOMPARE(recorder.calls[0].address, QStringLiteral("/set"));
        QCOMPARE(recorder.calls[0].arguments,
                 QStringList({"s:name", "i:-7", "f:0.10000000149011612", "h:-12345678901", "d:0.1",
                              "S:sym", "c:x", "T:True", "F:False", "N:None", "I:inf", "b:00ff",
                              "m:midi:01903c7f", "t:3913056000.25"}));
    }

    // Addresses are compared as they are: no pattern expansion, no prefix, no case folding.
    void only_the_exact_address_is_dispatched() {
        Recorder recorder;
        px::OscServer server(0, {recorder.method("/clean"), recorder.method("/set")});
        pxtest::OscClient client(server.port());
        for (const char *other : {"/stop", "/s?t", "/*", "/{set,clean}", "/set/", "/SET", "/sett"})
            QVERIFY(client.send(other, {str("x"), i32(1)}));
        QVERIFY(client.send("/set", {str("x"), i32(1)}));
        QVERIFY(client.send("/clean"));
        QVERIFY(pxtest::spin_until([&] { return recorder.calls.size() >= 2; }));
        QCOMPARE(recorder.addresses(), QStringList({"/set", "/clean"}));
    }

    // The messages of a bundle go to their handlers one by one, in order, and at once even
    // when the time tag lies in the future.
    void bundles_are_dispatched_message_by_message() {
        Recorder recorder;
        px::OscServer server(0, {recorder.method("/a"), recorder.method("/b")});
        pxtest::OscClient client(server.port());
        QVERIFY(client.send_bundle({{"/a", {i32(1)}}, {"/b", {i32(2)}}, {"/a", {i32(3)}}}));
        lo_timetag later;
        lo_timetag_now(&later);
        later.sec += 3600;
        QVERIFY(client.send_bundle({{"/b", {i32(4)}}}, later));
        QVERIFY(client.send("/a", {i32(5)}));
        QVERIFY(pxtest::spin_until([&] { return recorder.calls.size() >= 5; }));
        QStringList seen;
        for (const auto &c : recorder.calls)
            seen << c.address + QLatin1Char(' ') + c.arguments.join(QLatin1Char(' '));
        QCOMPARE(seen, QStringList({"/a i:1", "/b i:2", "/a i:3", "/b i:4", "/a i:5"}));
    }

    void malformed_datagrams_are_dropped_and_reception_goes_on() {
        Recorder recorder;
        px::OscServer server(0, {recorder.method("/set")});
        pxtest::OscClient client(server.port());
        StderrCapture stderr_capture;
        const QList<QByteArray> malformed = {
            QByteArray("garbage"),
            QByteArray(),                                         // empty datagram
            QByteArray("/set\0\0\0\0,s\0\0ab", 14),               // string not terminated
            QByteArray("/set\0\0\0\0,i\0\0\0\0", 12),             // int32 cut short
            QByteArray("/set\0\0\0\0,r\0\0\x01\x02\x03\x04", 16), // type unknown to liblo
            QByteArray("/set", 4),                                // no padding, no type tags
            QByteArray("#bundle\0\0\0\0\0\0\0\0\x01\0\0\0\xff/set\0\0\0\0,\0\0\0", 32),
        };
        client.send_raw(QByteArray(65000, '/')); // larger than liblo takes in
        for (int round = 0; round < 15; ++round)
            for (const QByteArray &datagram : malformed)
                client.send_raw(datagram);
        QVERIFY(client.send("/set", {str("after"), i32(1)}));
        QVERIFY(pxtest::spin_until([&] { return !recorder.calls.empty(); }));
        QCOMPARE(recorder.calls[0].arguments, QStringList({"s:after", "i:1"}));
        QVERIFY(client.send("/set", {str("again"), i32(2)}));
        QVERIFY(pxtest::spin_until([&] { return recorder.calls.size() == 2; }));
        QVERIFY(stderr_capture.text().contains(
            QLatin1String("Dropped a datagram that is not well-formed OSC")));
    }

    // A failure escaping a handler must not cross back into liblo: it is reported naming
    // the handler, and the next message is handled.
    void a_failing_handler_is_reported_and_the_server_goes_on() {
        int calls = 0;
        px::OscServer server(0, {{"/boom", QStringLiteral("boom_handler"),
                                  [&](const QString &, const px::OscArguments &a) {
                                      ++calls;
                                      if (a.empty())
                                          throw std::runtime_error("no arguments");
                                      if (a[0].type == 'i')
                                          throw 42;
                                  }}});
        pxtest::OscClient client(server.port());
        StderrCapture stderr_capture;
        QVERIFY(client.send("/boom"));
        QVERIFY(client.send("/boom", {i32(1)}));
        QVERIFY(client.send("/boom", {str("fine")}));
        QVERIFY(pxtest::spin_until([&] { return calls == 3; }));
        const QString text = stderr_capture.text();
        QVERIFY2(text.contains(QLatin1String("'boom_handler': no arguments")), qPrintable(text));
        QVERIFY2(text.contains(QLatin1String("'boom_handler': unknown failure")), qPrintable(text));
    }

    void a_taken_port_fails_with_a_plain_message() {
        px::OscServer first(0, {});
        try {
            px::OscServer second(first.port(), {});
            QFAIL("a second server on the same port was created");
        } catch (const std::runtime_error &e) {
            QCOMPARE(QString::fromUtf8(e.what()),
                     QStringLiteral("Cannot receive OSC commands on UDP port %1: "
                                    "Address already in use")
                         .arg(first.port()));
        }
    }

    void the_socket_is_ipv4_on_all_interfaces_and_close_on_exec() {
        px::OscServer server(0, {});
        const int fd = server.socket_fd();
        QVERIFY(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
        sockaddr_storage bound{};
        socklen_t length = sizeof bound;
        QCOMPARE(::getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &length), 0);
        QCOMPARE(int(bound.ss_family), AF_INET);
        QCOMPARE(reinterpret_cast<sockaddr_in &>(bound).sin_addr.s_addr, htonl(INADDR_ANY));
    }

    // Without the batch limit, a wake-up drained the whole socket before anything else
    // queued on the loop ran: a flood starved the window.
    void a_flood_is_handled_in_batches_with_the_loop_running_between() {
        QObject context; // the queued probe goes with it
        int calls = 0;
        int calls_when_loop_ran = -1;
        px::OscServer server(
            0, {{"/n", QStringLiteral("n"), [&](const QString &, const px::OscArguments &) {
                     if (calls++ == 0)
                         QMetaObject::invokeMethod(
                             &context, [&] { calls_when_loop_ran = calls; }, Qt::QueuedConnection);
                 }}});
        pxtest::OscClient client(server.port());
        const int sent = 3 * px::OscServer::batch_size;
        for (int n = 0; n < sent; ++n)
            QVERIFY(client.send("/n"));
        QVERIFY(pxtest::spin_until([&] { return calls == sent && calls_when_loop_ran >= 0; }));
        QVERIFY2(calls_when_loop_ran <= px::OscServer::batch_size,
                 qPrintable(QString::number(calls_when_loop_ran)));
    }

    // A datagram can be a bundle of many messages: the batch ends once its time is up too.
    void a_slow_batch_ends_when_its_time_is_up() {
        QObject context;
        int calls = 0;
        int calls_when_loop_ran = -1;
        px::OscServer server(
            0, {{"/slow", QStringLiteral("slow"), [&](const QString &, const px::OscArguments &) {
                     if (calls++ == 0)
                         QMetaObject::invokeMethod(
                             &context, [&] { calls_when_loop_ran = calls; }, Qt::QueuedConnection);
                     QElapsedTimer busy; // work that takes a third of the time
                     busy.start();
                     while (busy.nsecsElapsed() <
                            std::chrono::nanoseconds(px::OscServer::batch_time).count() / 3) {
                     }
                 }}});
        pxtest::OscClient client(server.port());
        const int sent = 12;
        for (int n = 0; n < sent; ++n)
            QVERIFY(client.send("/slow"));
        QVERIFY(pxtest::spin_until([&] { return calls == sent && calls_when_loop_ran >= 0; }));
        QVERIFY2(calls_when_loop_ran <= 4, qPrintable(QString::number(calls_when_loop_ran)));
    }

    // With the system's default receive buffer, a few hundred datagrams that came while the
    // loop was busy elsewhere filled it and the rest of the burst was lost.
    void a_burst_waits_in_the_socket_while_the_loop_is_busy() {
        QFile rmem_max(QStringLiteral("/proc/sys/net/core/rmem_max"));
        if (!rmem_max.open(QIODevice::ReadOnly) ||
            rmem_max.readAll().trimmed().toInt() < px::OscServer::receive_buffer_bytes)
            QSKIP("the system grants no larger receive buffer");
        int calls = 0;
        px::OscServer server(0, {{"/n", QStringLiteral("n"),
                                  [&](const QString &, const px::OscArguments &) { ++calls; }}});
        pxtest::OscClient client(server.port());
        const int sent = 1000;
        for (int n = 0; n < sent; ++n) // the loop does not run meanwhile
            QVERIFY(client.send("/n", {i32(n)}));
        QVERIFY(pxtest::spin_until([&] { return calls == sent; }, 5000));
    }

    // The source commands only start their task: nothing of the handler runs inside the
    // dispatch, and the task gets its own copy of the arguments.
    void sync_wrapper_starts_a_task_and_returns_at_once() {
        px::EventLoop loop(*QCoreApplication::instance());
        QStringList ran;
        px::OscHandler handler = px::sync_wrapper(
            loop, QStringLiteral("probe"),
            [&](QString address, px::OscArguments a) -> QCoro::Task<> {
                ran << address + QLatin1Char(' ') + describe(a).join(QLatin1Char(' '));
                co_return;
            });
        {
            const px::OscArguments arguments = {str("/tmp/clip.mp4")};
            handler(QStringLiteral("/loop"), arguments);
            handler(QStringLiteral("/rtmp"), {});
        }
        QVERIFY(ran.isEmpty());
        QVERIFY(pxtest::spin_until([&] { return ran.size() == 2; }));
        QCOMPARE(ran, QStringList({"/loop s:/tmp/clip.mp4", "/rtmp "}));
    }
};

QTEST_GUILESS_MAIN(TestOscDispatch)
#include "test_osc_dispatch.moc"
