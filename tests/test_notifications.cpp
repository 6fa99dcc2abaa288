// Result reports as desktop notifications, against a private session bus on which this test
// owns the notification service and records what it is asked.

#include "delivery/notification.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/wait.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QtTest>

using pxtest::spin_until;

// Exported on the private bus as the notification service, it answers GetCapabilities with
// whatever the test put in capabilities, and its Notify keeps only the app name, summary and body
// of each call.
class RecordingServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
  public:
    // Set by each data row before registration; the rows expect the body to arrive escaped when
    // "body-markup" is listed and unchanged when only "body" is.
    QStringList capabilities;
    struct Call {
        QString app_name, summary, body;
    };
    QList<Call> calls;
  public slots:
    QStringList GetCapabilities() { return capabilities; }
    // Returns the number of calls recorded so far, so the ids are 1, 2, ... in arrival order.
    uint Notify(const QString &app_name, uint, const QString &, const QString &summary,
                const QString &body, const QStringList &, const QVariantMap &, int) {
        calls << Call{app_name, summary, body};
        return uint(calls.size());
    }
};

class TestNotifications : public QObject {
    Q_OBJECT
    QProcess bus_daemon;
    QString address;

  private slots:
    // With --print-address=1 the daemon writes the bus address as its first standard-output line;
    // canReadLine is true only once a whole line is there, so the address is never read
    // half-written.
    void initTestCase() {
        bus_daemon.start(QStringLiteral("dbus-daemon"),
                         {QStringLiteral("--session"), QStringLiteral("--nofork"),
                          QStringLiteral("--print-address=1")});
        QVERIFY2(bus_daemon.waitForStarted(), "dbus-daemon is needed for this test");
        QVERIFY(spin_until([&] { return bus_daemon.canReadLine(); }));
        address = QString::fromUtf8(bus_daemon.readLine()).trimmed();
        // Everything in this process that looks for the session bus finds the private one.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
    }
    // Stops the daemon so it does not outlive the test process.
    void cleanupTestCase() {
        bus_daemon.terminate();
        bus_daemon.waitForFinished();
    }

    // Runs before any row registers the service, so the private bus is configured but no one owns
    // the notification name, and detect must give nullptr.
    void no_service_means_log_fallback() {
        QVERIFY(px::DesktopNotifier::session_bus_configured());
        QVERIFY(px::DesktopNotifier::detect() == nullptr);
    }

    void posts_notifications_data() {
        QTest::addColumn<QStringList>("capabilities");
        QTest::addColumn<QString>("body");
        const QString raw = QStringLiteral("Error: <b>x</b> & y < 2\n\tat line 1");
        QTest::newRow("markup rendered: escaped")
            << QStringList{QStringLiteral("body"), QStringLiteral("body-markup")}
            << QStringLiteral("Error: &lt;b&gt;x&lt;/b&gt; &amp; y &lt; 2\n\tat line 1");
        QTest::newRow("plain text server: as is") << QStringList{QStringLiteral("body")} << raw;
    }
    void posts_notifications() {
        QFETCH(QStringList, capabilities);
        QFETCH(QString, body);
        // The server sits on its own connection to the private bus, named "service", so that it
        // can be released again by that name at the end of the row.
        QDBusConnection service = QDBusConnection::connectToBus(address, QStringLiteral("service"));
        RecordingServer server;
        server.capabilities = capabilities;
        QVERIFY(service.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                                       QDBusConnection::ExportAllSlots));
        QVERIFY(service.registerService(QStringLiteral("org.freedesktop.Notifications")));

        {
            pxtest::StderrCapture captured;
            // The notifier is looked up only now, after the service name was registered above;
            // inside this scope no "Result:" line may reach standard error, since the reports go
            // to the server instead.
            px::NotificationScope scope(px::DesktopNotifier::detect());
            notification(QStringLiteral("FAIL"),
                         QStringLiteral("Error: <b>x</b> & y < 2\n\tat line 1"),
                         QStringLiteral("PXDavuRezida"));
            notification(QStringLiteral("OK"), QStringLiteral("OK"),
                         QStringLiteral("PXDavuRezida"));
            // The calls cross the bus asynchronously, so the loop is spun until both arrive; they
            // are expected in the order sent, FAIL first.
            QVERIFY(spin_until([&] { return server.calls.size() == 2; }));
            QVERIFY2(!captured.text().contains(QLatin1String("Result:")),
                     qPrintable(captured.text()));
        }
        QCOMPARE(server.calls[0].app_name, QStringLiteral("PXDavuRezida"));
        QCOMPARE(server.calls[0].summary, QStringLiteral("FAIL"));
        QCOMPARE(server.calls[0].body, body);
        QCOMPARE(server.calls[1].summary, QStringLiteral("OK"));
        QCOMPARE(server.calls[1].body, QStringLiteral("OK"));

        // Frees the name and the connection so the next row can register them again with its own
        // capabilities.
        service.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        QDBusConnection::disconnectFromBus(QStringLiteral("service"));
    }

    // No bus named in the environment: nothing talks to a bus (none is started), and reports
    // go to the log.
    void no_bus_configured() {
        // With the address unset and the runtime directory pointed at a path that does not exist,
        // session_bus_configured must answer false; both variables are then put back so later
        // tests see the private bus again.
        const QByteArray saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("XDG_RUNTIME_DIR", QByteArray("/nonexistent"));
        QVERIFY(!px::DesktopNotifier::session_bus_configured());
        qputenv("DBUS_SESSION_BUS_ADDRESS", saved);
        qunsetenv("XDG_RUNTIME_DIR");

        pxtest::StderrCapture captured;
        // No notifier at all: the report is expected in the log as one watchdog record, the body
        // on a tab-indented second line.
        px::NotificationScope scope(nullptr);
        notification(QStringLiteral("FAIL"), QStringLiteral("boom"),
                     QStringLiteral("PXDavuRezida"));
        QVERIFY2(captured.text().contains(
                     QStringLiteral(" - pxdavurezida.watchdog - INFO - Result: FAIL\n\tboom\n")),
                 qPrintable(captured.text()));
    }
};

QTEST_GUILESS_MAIN(TestNotifications)
#include "test_notifications.moc"
