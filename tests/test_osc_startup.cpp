// Start-up of the OSC server and the bridge when their ports are taken.

#include "app/pxqtapp.h"
#include "platform/event_loop.h"
#include "tests/support/app_process.h"
#include "tests/support/ports.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

const char *const child_variable = "PX_TEST_OSC_CHILD";

// The child: the application built in-process with TCP 5557 taken. It prints what the
// critical box shows, with whether the window was on screen by then, and dismisses it.
int bridge_dialog_child(int argc, char **argv) {
    QApplication app(argc, argv);
    pxtest::PortHolder bridge_port(5557);
    px::EventLoop loop(app);
    PXQtApp window(app, loop);
    window.show();
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        probe.stop();
        std::printf("box|%s|%s|%s|window shown %d|buttons %d\n", qPrintable(box->windowTitle()),
                    qPrintable(box->text()), box->parent() ? "parent" : "no parent",
                    int(window.isVisible()), int(box->buttons().size()));
        std::fflush(stdout);
        box->buttons().first()->click();
    });
    probe.start(10);
    QTimer::singleShot(20000, [] {
        std::printf("no box\n");
        std::fflush(stdout);
        std::_Exit(3);
    });
    app.exec();
    std::printf("the loop ended without the box\n");
    return 4;
}

} // namespace

class TestOscStartup : public QObject {
    Q_OBJECT
private slots:
    // Dismissing the box ends the application with status 1, and the box came up with the
    // window already on screen.
    void a_taken_bridge_port_is_fatal_after_the_window_is_shown() {
        QProcess child;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QLatin1String(child_variable), QStringLiteral("1"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(child.waitForFinished(30000));
        const QString out = QString::fromUtf8(child.readAllStandardOutput());
        const QString err = QString::fromUtf8(child.readAllStandardError());
        QCOMPARE(out.trimmed(),
                 QStringLiteral("box|PixRot-Davurezida Error|Failed to bind to port :5557, maybe "
                                "the program is already running?|no parent|window shown 1|"
                                "buttons 1"));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 1);
        QVERIFY2(err.contains(QLatin1String(
                     " - pxdavurezida.ZMQ - INFO - OSC bridge to pixrot serving on port 5557")),
                 qPrintable(err));
        QVERIFY2(!err.contains(QLatin1String("CRITICAL")), qPrintable(err));
        QVERIFY2(!err.contains(QLatin1String("Starting OSC server")), qPrintable(err));
    }

    // The real executable: it logs the port line, writes no critical line and waits on the
    // box (the other start-up task goes on meanwhile) without going further.
    void the_executable_waits_on_the_box_when_the_bridge_port_is_taken() {
        pxtest::PortHolder bridge_port(5557);
        pxtest::AppProcess app;
        QVERIFY(app.wait_for_log(QStringLiteral("OSC bridge to pixrot serving on port 5557")));
        QVERIFY(app.wait_started());
        QCOMPARE(app.process().state(), QProcess::Running);
        const QString log = app.log();
        QVERIFY2(!log.contains(QLatin1String("CRITICAL")), qPrintable(log));
        QVERIFY2(!log.contains(QLatin1String("Starting OSC server")), qPrintable(log));
    }

    // No remote control then, but the application runs on: its loop answers an interrupt.
    void a_taken_osc_port_leaves_the_application_running() {
        pxtest::PortHolder osc_port(5558, pxtest::PortHolder::Udp);
        pxtest::AppProcess app;
        QVERIFY(app.wait_for_log(
            QStringLiteral("Unexpected failure in task 'osc_start_server': Cannot receive OSC "
                           "commands on UDP port 5558: Address already in use")));
        QVERIFY(app.wait_started());
        const QString log = app.log();
        QVERIFY(log.indexOf(QLatin1String("Starting OSC server on port 5558")) <
                log.indexOf(QLatin1String("Unexpected failure in task 'osc_start_server'")));
        QVERIFY2(!log.contains(QLatin1String("CRITICAL")), qPrintable(log));
        QCOMPARE(app.process().state(), QProcess::Running);
        app.signal(SIGINT);
        QVERIFY(app.wait_finished());
        QCOMPARE(app.exit_code(), 0);
        QVERIFY(app.log().contains(QLatin1String("Closing... bye!")));
    }
};

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsSet(child_variable))
        return bridge_dialog_child(argc, argv);
    QCoreApplication app(argc, argv);
    TestOscStartup test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_osc_startup.moc"
