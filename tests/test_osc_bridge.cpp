// The OSC commands against the real application: a liblo client sends to UDP 5558, a ZeroMQ
// subscriber on TCP 5557 sees what the bridge publishes, and the log shows the rest.

#include "tests/osc_test_support.h"
#include "tests/support/app_process.h"

#include <QtTest>

#include <limits>
#include <memory>

using pxtest::f32;
using pxtest::i32;
using pxtest::str;

namespace {
// Marks each information line of the OSC channel; used both to wait for a given line and to filter
// a log section.
const QString osc_info = QStringLiteral(" - pxdavurezida.OSC - INFO - ");
}

// One application process, one client and one subscriber serve every test, so a test syncs or
// marks first to leave earlier traffic behind it.
class TestOscBridge : public QObject {
    Q_OBJECT

    std::unique_ptr<pxtest::AppProcess> app;
    std::unique_ptr<pxtest::OscClient> client;
    std::unique_ptr<pxtest::BridgeSubscriber> bridge;

    // Lines up with the bridge and the log; returns where the log stands.
    int mark() {
        // Sends a sync marker through the bridge and waits for its log line; the log length then
        // is where this test's own lines start, and -1 (checked by the callers) means either step
        // timed out.
        if (!bridge->sync(*client) || !app->wait_for_log(bridge->marker_log_line()))
            return -1;
        return int(app->log().size());
    }

    // The log written since `from`, once the latest sync marker's own line is in it.
    QString log_up_to_marker(int from) {
        // Waiting for the marker's line makes sure every line logged before it is present; on a
        // timeout the placeholder text makes the caller's comparison fail visibly.
        if (!app->wait_for_log(bridge->marker_log_line()))
            return QStringLiteral("(marker never logged)");
        return app->log().mid(from);
    }

    // The OSC channel's information lines, but for those of the sync markers.
    static QStringList osc_info_lines(const QString &log) {
        // The sync markers arrive as "/set" commands and log "Setting 'sync' to ...", so those
        // lines are left out; each kept line is reduced by record_message.
        QStringList lines;
        for (const QString &line : log.split(QLatin1Char('\n')))
            if (line.contains(osc_info) && !line.contains(QLatin1String("Setting 'sync' to")))
                lines << pxtest::record_message(line);
        return lines;
    }

private slots:
    // Checks that the bridge reported serving on 5557 before the OSC server started on 5558; both
    // indexes start at -1, so a missing server line fails the comparison too.
    void initTestCase() {
        app = std::make_unique<pxtest::AppProcess>();
        QVERIFY(app->wait_for_log(QStringLiteral("Starting OSC server on port 5558")));
        const QStringList lines = app->log_lines();
        int bridge_line = -1, server_line = -1;
        for (int n = 0; n < lines.size(); ++n) {
            if (lines[n].endsWith(QLatin1String(
                    " - pxdavurezida.ZMQ - INFO - OSC bridge to pixrot serving on port 5557")))
                bridge_line = n;
            if (lines[n].endsWith(osc_info + QLatin1String("Starting OSC server on port 5558")))
                server_line = n;
        }
        QVERIFY2(bridge_line >= 0 && bridge_line < server_line, qPrintable(app->log()));
        client = std::make_unique<pxtest::OscClient>();
        bridge = std::make_unique<pxtest::BridgeSubscriber>();
        // The subscription takes a moment to reach the publisher.
        QVERIFY(bridge->sync(*client));
    }

    // The client and subscriber go before the process they talk to.
    void cleanupTestCase() {
        bridge.reset();
        client.reset();
        app.reset();
    }

    // Float32 values are expected as the full decimal of their double value: 0.1f, stored as
    // 0.100000001490116..., comes out as 0.10000000149011612, while 1.0f keeps a trailing ".0" and
    // booleans print as True and False.
    void set_data() {
        QTest::addColumn<px::OscArguments>("arguments");
        QTest::addColumn<QString>("published");
        QTest::addColumn<QString>("logged");
        QTest::newRow("float32 0.5")
            << px::OscArguments{str("speed"), f32(0.5f)} << "/set,speed,0.5"
            << "Setting 'speed' to '0.5'";
        QTest::newRow("float32 nearest 0.1")
            << px::OscArguments{str("speed"), f32(0.1f)} << "/set,speed,0.10000000149011612"
            << "Setting 'speed' to '0.10000000149011612'";
        QTest::newRow("float32 1") << px::OscArguments{str("x"), f32(1.0f)} << "/set,x,1.0"
                                   << "Setting 'x' to '1.0'";
        QTest::newRow("float32 -3") << px::OscArguments{str("x"), f32(-3.0f)} << "/set,x,-3.0"
                                    << "Setting 'x' to '-3.0'";
        QTest::newRow("float32 nearest 123.456")
            << px::OscArguments{str("x"), f32(123.456f)} << "/set,x,123.45600128173828"
            << "Setting 'x' to '123.45600128173828'";
        QTest::newRow("float32 nearest 0.0001")
            << px::OscArguments{str("x"), f32(0.0001f)} << "/set,x,9.999999747378752e-05"
            << "Setting 'x' to '9.999999747378752e-05'";
        QTest::newRow("float32 nearest 1e16")
            << px::OscArguments{str("x"), f32(1e16f)} << "/set,x,1.0000000272564224e+16"
            << "Setting 'x' to '1.0000000272564224e+16'";
        QTest::newRow("float32 nan")
            << px::OscArguments{str("x"), f32(std::numeric_limits<float>::quiet_NaN())}
            << "/set,x,nan"
            << "Setting 'x' to 'nan'";
        QTest::newRow("int32 3") << px::OscArguments{str("speed"), i32(3)} << "/set,speed,3"
                                 << "Setting 'speed' to '3'";
        // Written as -2147483647 - 1 because 2147483648 alone does not fit an int, so negating it
        // would not give an int32 value.
        QTest::newRow("int32 negative")
            << px::OscArguments{str("n"), i32(-2147483647 - 1)} << "/set,n,-2147483648"
            << "Setting 'n' to '-2147483648'";
        QTest::newRow("string") << px::OscArguments{str("speed"), str("fast")} << "/set,speed,fast"
                                << "Setting 'speed' to 'fast'";
        QTest::newRow("true") << px::OscArguments{str("on"), px::OscArgument::boolean(true)}
                              << "/set,on,True"
                              << "Setting 'on' to 'True'";
        QTest::newRow("false") << px::OscArguments{str("on"), px::OscArgument::boolean(false)}
                               << "/set,on,False"
                               << "Setting 'on' to 'False'";
        // The first argument need not be a string: the int64 -5 becomes the name in both the
        // publication and the log.
        QTest::newRow("double, int64")
            << px::OscArguments{px::OscArgument::int64(-5), px::OscArgument::float64(0.1)}
            << "/set,-5,0.1"
            << "Setting '-5' to '0.1'";
        // The published line joins with commas unescaped, so "a,b" and "c,d," give "/set,a,b,c,d,"
        // and the pair cannot be split back apart.
        QTest::newRow("commas are not escaped")
            << px::OscArguments{str("a,b"), str("c,d,")} << "/set,a,b,c,d,"
            << "Setting 'a,b' to 'c,d,'";
        QTest::newRow("empty strings") << px::OscArguments{str(""), str("")} << "/set,,"
                                       << "Setting '' to ''";
        QTest::newRow("UTF-8 passes through") << px::OscArguments{str("gr\xc3\xb6\xc3\x9f"
                                                                      "e"),
                                                                  str("\xe2\x86\x92")}
                                              << QString::fromUtf8("/set,gr\xc3\xb6\xc3\x9f"
                                                                   "e,\xe2\x86\x92")
                                              << QString::fromUtf8("Setting 'gr\xc3\xb6\xc3\x9f"
                                                                   "e' to '\xe2\x86\x92'");
        // Only the first two arguments are used; the rest neither appear nor cause a failure.
        QTest::newRow("further arguments are ignored")
            << px::OscArguments{str("speed"), i32(3), str("extra"), f32(9.0f)} << "/set,speed,3"
            << "Setting 'speed' to '3'";
    }
    void set() {
        QFETCH(px::OscArguments, arguments);
        QFETCH(QString, published);
        QFETCH(QString, logged);
        // Syncing first makes next() return this row's publication rather than one left from an
        // earlier row.
        QVERIFY(bridge->sync(*client));
        QVERIFY(client->send("/set", arguments));
        QCOMPARE(bridge->next(), published);
        QVERIFY(app->wait_for_log(osc_info + logged));
    }

    void clean_data() {
        QTest::addColumn<px::OscArguments>("arguments");
        QTest::newRow("no arguments") << px::OscArguments{};
        QTest::newRow("arguments are ignored") << px::OscArguments{i32(1), str("x"), f32(2.5f)};
    }
    // Exactly one OSC information line, "Cleaning", may appear between the mark and the next
    // marker, whatever arguments were sent.
    void clean() {
        QFETCH(px::OscArguments, arguments);
        const int from = mark();
        QVERIFY(from >= 0);
        QVERIFY(client->send("/clean", arguments));
        QCOMPARE(bridge->next(), QStringLiteral("/clean"));
        QVERIFY(bridge->sync(*client));
        QCOMPARE(osc_info_lines(log_up_to_marker(from)), QStringList({"Cleaning"}));
    }

    // Each of these is dropped: no log line of the handler, nothing published, nothing
    // called; a handler's failure is reported on standard error and reception goes on.
    void dropped_data() {
        QTest::addColumn<QByteArray>("address");
        QTest::addColumn<px::OscArguments>("arguments");
        // Names the task whose failure report is expected; empty for addresses with no handler,
        // where no report may appear at all.
        QTest::addColumn<QString>("failing");
        QTest::newRow("/set without arguments")
            << QByteArray("/set") << px::OscArguments{} << "set_var_handler";
        QTest::newRow("/set with one argument")
            << QByteArray("/set") << px::OscArguments{str("speed")} << "set_var_handler";
        QTest::newRow("/watch without arguments")
            << QByteArray("/watch") << px::OscArguments{} << "set_watched_file";
        QTest::newRow("/watch with a number")
            << QByteArray("/watch") << px::OscArguments{i32(3), str("/tmp/x.js")}
            << "set_watched_file";
        QTest::newRow("/loop without arguments")
            << QByteArray("/loop") << px::OscArguments{} << "new_loop_file";
        QTest::newRow("/loop with a number")
            << QByteArray("/loop") << px::OscArguments{f32(1.0f)} << "new_loop_file";
        QTest::newRow("unknown address")
            << QByteArray("/stop") << px::OscArguments{str("speed"), i32(1)} << "";
        QTest::newRow("a pattern is not expanded")
            << QByteArray("/s?t") << px::OscArguments{str("speed"), i32(1)} << "";
        QTest::newRow("a pattern matching every command")
            << QByteArray("/*") << px::OscArguments{str("/tmp/x.js"), i32(1)} << "";
    }
    void dropped() {
        QFETCH(QByteArray, address);
        QFETCH(px::OscArguments, arguments);
        QFETCH(QString, failing);
        const int from = mark();
        QVERIFY(from >= 0);
        QVERIFY(client->send(address.constData(), arguments));
        // The report of a source command comes when its task runs, after the dispatch.
        const QString report = QStringLiteral("Unexpected failure in task '%1': %2 needs ")
                                   .arg(failing, QString::fromLatin1(address));
        // Only addresses with a handler produce a report, and since their task runs after the
        // dispatch, the report is awaited before the sync below.
        if (!failing.isEmpty())
            QVERIFY(pxtest::spin_until([&] { return app->log().mid(from).contains(report); }));
        QStringList published;
        // The sync collects everything published before its marker, so an empty list shows the
        // dropped command published nothing.
        QVERIFY(bridge->sync(*client, &published));
        QCOMPARE(published, QStringList());
        const QString log = log_up_to_marker(from);
        QCOMPARE(osc_info_lines(log), QStringList());
        // One report and no more: a retried or repeated task would show up as a second line.
        QCOMPARE(log.count(QLatin1String("Unexpected failure")), failing.isEmpty() ? 0 : 1);
    }

    // The three bundle elements are expected as three separate publications, in bundle order.
    void a_bundle_is_handled_message_by_message() {
        QVERIFY(bridge->sync(*client));
        QVERIFY(client->send_bundle(
            {{"/set", {str("a"), i32(1)}}, {"/clean", {}}, {"/set", {str("b"), f32(2.5f)}}}));
        QCOMPARE(bridge->next(), QStringLiteral("/set,a,1"));
        QCOMPARE(bridge->next(), QStringLiteral("/clean"));
        QCOMPARE(bridge->next(), QStringLiteral("/set,b,2.5"));
    }

    // Every "/set" goes out on its own, in the order of arrival: nothing coalesced.
    void a_burst_of_set_is_published_in_order() {
        QVERIFY(bridge->sync(*client));
        const int count = 200; // fits the socket's receive buffer even before it is read
        QStringList expected;
        for (int n = 0; n < count; ++n) {
            QVERIFY(client->send("/set", {str("level"), i32(n)}));
            expected << QStringLiteral("/set,level,%1").arg(n);
        }
        QStringList published;
        // Collects every publication up to the marker; any lost, merged or reordered "/set" makes
        // the list differ.
        QVERIFY(bridge->sync(*client, &published));
        QCOMPARE(published, expected);
    }

    // The source commands only start a task: their log lines come after everything that
    // the same datagram handles inline.
    void source_commands_run_as_tasks_after_the_dispatch() {
        // "/clean" is last in the bundle but logs first: it is handled inline during the dispatch,
        // while the other three log from their tasks afterwards, in bundle order; the loop line is
        // awaited because it comes last.
        const int from = mark();
        QVERIFY(from >= 0);
        QVERIFY(client->send_bundle({{"/rtmp", {str("ignored")}},
                                     {"/webcam", {i32(1)}},
                                     {"/loop", {str("/tmp/no such clip.mp4"), i32(2)}},
                                     {"/clean", {}}}));
        QVERIFY(
            app->wait_for_log(osc_info + QLatin1String("Looping new file $/tmp/no such clip.mp4")));
        QStringList lines = osc_info_lines(app->log().mid(from));
        QCOMPARE(lines.mid(0, 4),
                 QStringList({"Cleaning", "Switching to RTMP", "Switching to Webcam",
                              "Looping new file $/tmp/no such clip.mp4"}));
    }

    void malformed_datagrams_do_no_harm() {
        QVERIFY(bridge->sync(*client));
        // Each of these is not well-formed OSC; none may stop reception or the process.
        const QList<QByteArray> malformed = {
            QByteArray("garbage"),
            QByteArray(),
            QByteArray("/set\0\0\0\0,s\0\0ab", 14),
            QByteArray("/set\0\0\0\0,ss\0speed\0\0\0", 20),
            QByteArray("/set\0\0\0\0,r\0\0\x01\x02\x03\x04", 16),
            QByteArray("#bundle\0\0\0\0\0\0\0\0\x01\0\0\0\xff/set\0\0\0\0,\0\0\0", 32),
            QByteArray("\xff\xfe\x00\x01", 4),
        };
        // Twenty-five rounds of seven give 175 bad datagrams before the valid "/set" that must
        // still be published.
        for (int round = 0; round < 25; ++round)
            for (const QByteArray &datagram : malformed)
                QVERIFY(client->send_raw(datagram));
        QVERIFY(client->send("/set", {str("after"), str("burst")}));
        QCOMPARE(bridge->next(), QStringLiteral("/set,after,burst"));
        QCOMPARE(app->process().state(), QProcess::Running);
        // At least one of the bad datagrams must have been logged as dropped on the OSC channel.
        QVERIFY(app->log().contains(QLatin1String(
            " - pxdavurezida.OSC - WARNING - Dropped a datagram that is not well-formed OSC")));
    }
};

QTEST_GUILESS_MAIN(TestOscBridge)
#include "test_osc_bridge.moc"
