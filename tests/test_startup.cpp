// The real executable: start-up order of the log, taken ports, SIGINT.

#include "tests/support/app_process.h"
#include "tests/support/ports.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

#include <csignal>

using pxtest::AppProcess;

namespace {
// Record messages with their channel and level, in log order, e.g. "pxdavurezida.ZMQ INFO Binding".
QStringList records(AppProcess &app) {
    // A match needs a leading timestamp, then channel, level and message separated by " - ". Lines
    // that do not start that way, such as continuation lines of a multi-line record, are left out.
    static const QRegularExpression re(
        QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} - (\S+) - (\w+) - (.*)$)"));
    QStringList out;
    for (const QString &line : app.log_lines()) {
        const auto m = re.match(line);
        if (m.hasMatch())
            out << m.captured(1) + QLatin1Char(' ') + m.captured(2) + QLatin1Char(' ') +
                       m.captured(3);
    }
    return out;
}

// Positions of `wanted` in `lines`, each searched after the previous one; -1 where missing.
bool in_order(const QStringList &lines, const QStringList &wanted) {
    int from = 0;
    for (const QString &w : wanted) {
        const int at = lines.indexOf(w, from);
        if (at < 0)
            return false;
        from = at + 1;
    }
    return true;
}

// Reads /proc/<pid>/task/<tid>/children for every thread of the process. Each file lists child
// pids separated by spaces, and threads whose file cannot be opened add nothing.
QStringList child_pids(qint64 pid) {
    QStringList out;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks.filePath(tid + QStringLiteral("/children")));
        if (f.open(QIODevice::ReadOnly))
            out << QString::fromLatin1(f.readAll()).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    }
    return out;
}
} // namespace

class TestStartup : public QObject {
    Q_OBJECT
  private slots:
    void normal_start_then_sigint() {
        AppProcess app;
        QVERIFY2(app.wait_started(), qPrintable(app.log()));
        const QStringList log = records(app);
        QVERIFY2(
            in_order(
                log,
                {QStringLiteral("pxdavurezida.ZMQ INFO Binding Clean script socket to port 5556"),
                 QStringLiteral("pxdavurezida.ZMQ INFO Binding Live script socket to port 5555"),
                 QStringLiteral("pxdavurezida DEBUG Starting mainloop"),
                 QStringLiteral("pxdavurezida.ZMQ DEBUG Starting ZMQ listen sockets")}),
            qPrintable(log.join(QLatin1Char('\n'))));
        // A plain start spawns no child processes and watches no script.
        QVERIFY(child_pids(app.pid()).isEmpty());
        QVERIFY(!app.log().contains(QLatin1String("Currently watching")));

        app.signal(SIGINT);
        QVERIFY(app.wait_finished());
        // SIGINT must end the process through its own shutdown, with status 0 and the closing
        // record.
        QCOMPARE(app.exit_status(), QProcess::NormalExit);
        QCOMPARE(app.exit_code(), 0);
        QVERIFY(records(app).contains(QStringLiteral("pxdavurezida INFO Closing... bye!")));
    }

    void taken_script_port_data() {
        QTest::addColumn<int>("port");
        QTest::addColumn<QStringList>("expected_tail");
        // The Clean socket on 5556 is bound first. Holding 5556 fails at once and the Live line
        // never appears, while holding 5555 lets Clean succeed and then fails on Live.
        QTest::newRow("5556")
            << 5556
            << QStringList{
                   QStringLiteral("pxdavurezida.ZMQ INFO Binding Clean script socket to port 5556"),
                   QStringLiteral("pxdavurezida.ZMQ CRITICAL Failed to bind to port :5556, maybe "
                                  "the program is already running?")};
        QTest::newRow("5555")
            << 5555
            << QStringList{
                   QStringLiteral("pxdavurezida.ZMQ INFO Binding Clean script socket to port 5556"),
                   QStringLiteral("pxdavurezida.ZMQ INFO Binding Live script socket to port 5555"),
                   QStringLiteral("pxdavurezida.ZMQ CRITICAL Failed to bind to port :5555, maybe "
                                  "the program is already running?")};
    }
    // The dialog then waits for the user; that it ends the process with status 1 once
    // dismissed is shown in-process by test_fatal.
    void taken_script_port() {
        QFETCH(int, port);
        QFETCH(QStringList, expected_tail);
        // The port stays occupied until `held` is destroyed at the end of the test function.
        pxtest::PortHolder held(port);
        AppProcess app;
        QVERIFY2(app.wait_for_log(QStringLiteral("CRITICAL")), qPrintable(app.log()));
        const QStringList log = records(app);
        // Only the last records are compared, so whatever was logged before them does not matter.
        QCOMPARE(log.mid(log.size() - expected_tail.size()), expected_tail);
        QVERIFY(!app.log().contains(QLatin1String("Starting mainloop")));
        // The process is still running, because the dialog is waiting for the user.
        QCOMPARE(app.process().state(), QProcess::Running);
    }
};

QTEST_GUILESS_MAIN(TestStartup)
#include "test_startup.moc"
