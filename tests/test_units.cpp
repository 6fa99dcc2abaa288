// Pure pieces of the frame: record format, resource paths, verdicts of requests.

#include "app/logging.h"
#include "app/resource_path.h"
#include "delivery/verdict.h"
#include "platform/task.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/wait.h"

#include <QRegularExpression>
#include <QTemporaryFile>
#include <QtTest>

#include <unistd.h>

class TestUnits : public QObject {
    Q_OBJECT
  private slots:
    // `rest` is everything after the first line of the record: the further message lines, each
    // ending in a line feed, or nothing for a one-line message.
    void record_format_data() {
        QTest::addColumn<QString>("level");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("rest");
        QTest::newRow("one line") << "INFO"
                                  << "Binding"
                                  << "";
        QTest::newRow("two lines") << "INFO"
                                   << "Result: FAIL\n\tboom"
                                   << "\tboom\n";
        QTest::newRow("three lines") << "WARNING"
                                     << "a\nb\nc"
                                     << "b\nc\n";
    }
    void record_format() {
        QFETCH(QString, level);
        QFETCH(QString, message);
        QFETCH(QString, rest);
        const QString record = QString::fromUtf8(px::format_record(
            QStringLiteral("pxdavurezida.watchdog"), level.toUtf8().constData(), message));
        // The head covers only the prefixed first line, through its line feed. captured(2) is that
        // first line of the message.
        const QRegularExpression head(QStringLiteral(
            R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} - pxdavurezida\.watchdog - (\w+) - (.*)\n)"));
        const auto m = head.match(record);
        QVERIFY2(m.hasMatch(), qPrintable(record));
        QCOMPARE(m.captured(1), level);
        QCOMPARE(m.captured(2), message.section(QLatin1Char('\n'), 0, 0));
        // Further lines follow unprefixed, and the record ends with one line feed.
        QCOMPARE(record.mid(m.capturedLength()), rest);
    }

    void channels_are_named_after_the_root() {
        QCOMPARE(zmqlogger.name(), applogger.name() + QStringLiteral(".ZMQ"));
        QCOMPARE(osclogger.name(), applogger.name() + QStringLiteral(".OSC"));
        QCOMPARE(wdlogger.name(), applogger.name() + QStringLiteral(".watchdog"));
        // test_startup reads the channel as one run of non-space characters, which a space in the
        // name would break.
        QVERIFY(!applogger.name().contains(QLatin1Char(' ')));
    }

    // A record reaches standard error whole, flushed, even when the stream is a file.
    void logger_writes_whole_records_to_stderr() {
        QTemporaryFile file;
        QVERIFY(file.open());
        // Standard error is saved and then pointed at the file, and it is restored after the
        // record so that later output reaches the real stream.
        const int saved = ::dup(2);
        ::dup2(file.handle(), 2);
        wdlogger.info(QStringLiteral("Result: OK\n\tOK"));
        ::dup2(saved, 2);
        ::close(saved);
        QFile reread(file.fileName());
        QVERIFY(reread.open(QIODevice::ReadOnly));
        const QByteArray written = reread.readAll();
        // Only the end is compared, because the timestamp at the start changes from run to run.
        QVERIFY2(written.endsWith(" - pxdavurezida.watchdog - INFO - Result: OK\n\tOK\n"),
                 written.constData());
    }

    // A relative path is joined to the directory with one slash, so a trailing slash is not
    // doubled. A leading "./" is kept, an absolute path is returned unchanged, and with no
    // directory the path is returned as it is.
    void resource_paths_data() {
        QTest::addColumn<QString>("dir");
        QTest::addColumn<QString>("relative");
        QTest::addColumn<QString>("expected");
        QTest::newRow("player") << "/R"
                                << "./bin/pxplay"
                                << "/R/./bin/pxplay";
        QTest::newRow("script") << "/R"
                                << "scripts/davurezida.js"
                                << "/R/scripts/davurezida.js";
        QTest::newRow("absolute") << "/R"
                                  << "/opt/x"
                                  << "/opt/x";
        QTest::newRow("trailing slash") << "/R/"
                                        << "./bin/pxenc"
                                        << "/R/./bin/pxenc";
        QTest::newRow("none, player") << ""
                                      << "./bin/pxplay"
                                      << "./bin/pxplay";
        QTest::newRow("none, script") << ""
                                      << "scripts/davurezida.js"
                                      << "scripts/davurezida.js";
    }
    void resource_paths() {
        QFETCH(QString, dir);
        QFETCH(QString, relative);
        QFETCH(QString, expected);
        // An empty `dir` in a row stands for having no resource directory.
        const std::optional<QString> directory =
            dir.isEmpty() ? std::nullopt : std::optional<QString>(dir);
        QCOMPARE(px::resolve_resource_path(directory, relative), expected);
    }

    // The test executable lives in the build tree, which is no installed layout.
    void build_tree_has_no_resource_directory() {
        QVERIFY(!px::resource_directory().has_value());
        QCOMPARE(get_resource_path(QStringLiteral("./bin/pxplay")), QStringLiteral("./bin/pxplay"));
    }

    // PING and the empty request give no report. A request whose first word is exactly "OK"
    // reports OK. Anything else, including "ok", " OK" and "ping", reports FAIL, because the match
    // is case-sensitive and anchored at the start.
    void verdicts_data() {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("title"); // empty: no report
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("ping") << "PING"
                              << "";
        QTest::newRow("ping with text") << "PING 2"
                                        << "";
        QTest::newRow("ok") << "OK"
                            << "OK";
        QTest::newRow("ok with text") << "OK script ran"
                                      << "OK";
        QTest::newRow("lower-case ok") << "ok"
                                       << "FAIL";
        QTest::newRow("space before ok") << " OK"
                                         << "FAIL";
        QTest::newRow("lower-case ping") << "ping"
                                         << "FAIL";
        QTest::newRow("error text") << "SyntaxError: unexpected token"
                                    << "FAIL";
    }
    void verdicts() {
        QFETCH(QString, request);
        QFETCH(QString, title);
        QCOMPARE(px::verdict_title(request).value_or(QString()), title);
    }

    // A task takes no step inside its caller; a failure ends that task only and is reported
    // with the task's name.
    void tasks_start_later_and_report_failures() {
        // Collects what the task failure writes to standard error, for the check at the end.
        pxtest::StderrCapture captured;
        QStringList steps;
        px::spawn(QStringLiteral("failing"), [&]() -> QCoro::Task<> {
            steps << QStringLiteral("failing");
            throw std::runtime_error("kaboom");
            co_return;
        });
        px::spawn(QStringLiteral("after"), [&]() -> QCoro::Task<> {
            co_await px::NextTick{};
            steps << QStringLiteral("after");
        });
        // spawn returns without running any part of either body.
        QVERIFY(steps.isEmpty());
        QVERIFY(pxtest::spin_until([&] { return steps.size() == 2; }));
        // "after" waits one NextTick, so the failing task takes its only step first.
        QCOMPARE(steps, (QStringList{QStringLiteral("failing"), QStringLiteral("after")}));
        QVERIFY2(captured.text().contains(
                     QStringLiteral("Unexpected failure in task 'failing': kaboom\n")),
                 qPrintable(captured.text()));
    }

    // A task whose owner is gone before its first step does not run at all.
    void owned_task_dropped_with_its_owner() {
        bool ran = false;
        auto owner = std::make_unique<QObject>();
        // The third argument ties the task to `owner`.
        px::spawn(
            QStringLiteral("owned"),
            [&]() -> QCoro::Task<> {
                ran = true;
                co_return;
            },
            owner.get());
        // The owner is destroyed before any event has been delivered, so the task cannot yet have
        // taken a step.
        owner.reset();
        // Delivers every pending posted event, so whatever spawn queued gets its chance to run
        // before the check.
        QCoreApplication::sendPostedEvents();
        QVERIFY(!ran);
    }
};

QTEST_GUILESS_MAIN(TestUnits)
#include "test_units.moc"
