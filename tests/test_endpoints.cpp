// The script endpoints against real REQ sockets: pending flags, replies, result reports.

#include "tests/support/app_fixture.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/wait.h"

#include <QtTest>

#include <zmq.hpp>
#include <zmq_addon.hpp>

using pxtest::spin_until;

namespace {
// A player's requesting socket on one endpoint.
struct Peer {
    Peer(zmq::context_t &ctx, int port) : socket(ctx, zmq::socket_type::req) {
        socket.set(zmq::sockopt::linger, 0);
        socket.connect("tcp://127.0.0.1:" + std::to_string(port));
    }
    void send(const QByteArray &text) {
        socket.send(zmq::buffer(text.constData(), size_t(text.size())));
    }
    // Polls without blocking the loop; empty optional when nothing arrived in time.
    std::optional<QByteArray> reply(int timeout_ms = 5000) {
        std::optional<QByteArray> got;
        spin_until(
            [&] {
                zmq::message_t m;
                if (socket.recv(m, zmq::recv_flags::dontwait)) {
                    got = QByteArray(static_cast<const char *>(m.data()), int(m.size()));
                    return true;
                }
                return false;
            },
            timeout_ms);
        return got;
    }
    zmq::socket_t socket;
};

// What a push does to the endpoints: reply on each pending one and clear its flag.
void push(PXQtApp &app, const QByteArray &text) {
    for (const auto &endpoint : app._endpoints)
        if (app._should_send_code[endpoint.get()]) {
            endpoint->socket->send(text);
            app._should_send_code[endpoint.get()] = false;
        }
}

bool pending(PXQtApp &app, int port) {
    for (const auto &endpoint : app._endpoints)
        if (endpoint->port == port)
            return app._should_send_code[endpoint.get()];
    return false;
}
} // namespace

class TestEndpoints : public QObject {
    Q_OBJECT
    zmq::context_t ctx;
  private slots:
    void endpoints_in_order() {
        pxtest::InProcessApp app;
        QCOMPARE(app.window->_endpoints.size(), size_t(2));
        QCOMPARE(app.window->_endpoints[0]->role, QStringLiteral("Clean script"));
        QCOMPARE(app.window->_endpoints[0]->port, 5556);
        QCOMPARE(app.window->_endpoints[1]->role, QStringLiteral("Live script"));
        QCOMPARE(app.window->_endpoints[1]->port, 5555);
    }

    // A request is owed until a push; the reply is the pushed text, on both endpoints.
    void request_waits_for_push() {
        pxtest::InProcessApp app;
        Peer live(ctx, 5555), clean(ctx, 5556);
        QVERIFY(!pending(*app.window, 5555) && !pending(*app.window, 5556));
        live.send("PING");
        clean.send("");
        QVERIFY(
            spin_until([&] { return pending(*app.window, 5555) && pending(*app.window, 5556); }));
        QVERIFY(!live.reply(200));
        push(*app.window, "let x = 1;\n");
        QCOMPARE(live.reply().value_or("<none>"), QByteArray("let x = 1;\n"));
        QCOMPARE(clean.reply().value_or("<none>"), QByteArray("let x = 1;\n"));
        QVERIFY(!pending(*app.window, 5555) && !pending(*app.window, 5556));
    }

    // Regression: ZMQ_FD is edge-triggered. Without re-checking after the reply, the second
    // peer's request, queued while the first was owed, sat unread until unrelated traffic came.
    void two_peers_on_one_endpoint() {
        pxtest::InProcessApp app;
        Peer a(ctx, 5555), b(ctx, 5555);
        a.send("PING");
        b.send("PING");
        QVERIFY(spin_until([&] { return pending(*app.window, 5555); }));
        push(*app.window, "v1");
        // Exactly one of them is answered; the other's request is then taken in by itself.
        std::optional<QByteArray> ra = a.reply(1000), rb;
        if (!ra)
            rb = b.reply();
        QVERIFY(ra.has_value() != rb.has_value());
        QCOMPARE(ra.value_or(rb.value_or("")), QByteArray("v1"));
        QVERIFY(spin_until([&] { return pending(*app.window, 5555); }));
        push(*app.window, "v2");
        Peer &second = ra ? b : a;
        QCOMPARE(second.reply().value_or("<none>"), QByteArray("v2"));
    }

    // Requests outside the protocol still mark the endpoint pending and are answered.
    void malformed_requests_do_not_wedge_data() {
        QTest::addColumn<QByteArrayList>("frames");
        QTest::addColumn<QString>("report");
        QTest::newRow("invalid utf-8")
            << QByteArrayList{"OK \xff\xfe"} << QStringLiteral("Result: OK\n\tOK \uFFFD\uFFFD");
        QTest::newRow("two frames")
            << QByteArrayList{"Error: ", "boom"} << QStringLiteral("Result: FAIL\n\tError: boom");
    }
    void malformed_requests_do_not_wedge() {
        QFETCH(QByteArrayList, frames);
        QFETCH(QString, report);
        pxtest::InProcessApp app;
        Peer peer(ctx, 5556);
        pxtest::StderrCapture captured;
        std::vector<zmq::const_buffer> parts;
        for (const QByteArray &f : frames)
            parts.push_back(zmq::buffer(f.constData(), size_t(f.size())));
        QVERIFY(zmq::send_multipart(peer.socket, parts));
        QVERIFY(spin_until([&] { return pending(*app.window, 5556); }));
        push(*app.window, "ok");
        QCOMPARE(peer.reply().value_or("<none>"), QByteArray("ok"));
        QVERIFY2(captured.text().contains(report), qPrintable(captured.text()));
    }

    // Without a notification service, a verdict is one record of two lines on the watchdog
    // channel; requests without a verdict report nothing.
    void verdicts_become_reports_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QString>("report");
        QTest::newRow("ping") << QByteArray("PING") << QString();
        QTest::newRow("empty") << QByteArray() << QString();
        QTest::newRow("ok") << QByteArray("OK")
                            << QStringLiteral(
                                   " - pxdavurezida.watchdog - INFO - Result: OK\n\tOK\n");
        QTest::newRow("error") << QByteArray("ReferenceError: y is not defined\nat line 3")
                               << QStringLiteral(
                                      " - pxdavurezida.watchdog - INFO - Result: "
                                      "FAIL\n\tReferenceError: y is not defined\nat line 3\n");
    }
    void verdicts_become_reports() {
        QFETCH(QByteArray, request);
        QFETCH(QString, report);
        pxtest::InProcessApp app;
        Peer peer(ctx, 5555);
        pxtest::StderrCapture captured;
        peer.send(request);
        QVERIFY(spin_until([&] { return pending(*app.window, 5555); }));
        if (report.isEmpty())
            QVERIFY2(!captured.text().contains(QLatin1String("Result:")),
                     qPrintable(captured.text()));
        else
            QVERIFY2(captured.text().contains(report), qPrintable(captured.text()));
    }

    // A player gone while its request is owed: the reply is dropped, and the new player's
    // request is taken in and answered at the following push.
    void player_gone_while_owed() {
        pxtest::InProcessApp app;
        auto old_player = std::make_unique<Peer>(ctx, 5555);
        old_player->send("PING");
        QVERIFY(spin_until([&] { return pending(*app.window, 5555); }));
        old_player.reset();
        Peer new_player(ctx, 5555);
        new_player.send("PING");
        push(*app.window, "v1");
        QVERIFY(spin_until([&] { return pending(*app.window, 5555); }));
        push(*app.window, "v2");
        QCOMPARE(new_player.reply().value_or("<none>"), QByteArray("v2"));
    }
};

QTEST_MAIN(TestEndpoints)
#include "test_endpoints.moc"
