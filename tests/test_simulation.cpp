// The simulated Pixrot tools against the real application: started as its pipeline, the
// simulated player asks for the script, runs each save it is sent and reports its verdict,
// which the application logs as a result report (no notification service is offered here).

#include "tests/osc_test_support.h"
#include "tests/pipeline/tool_dir.h"
#include "tests/support/app_process.h"
#include "tests/support/ports.h"
#include "tests/support/processes.h"
#include "tests/support/wait.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using pxtest::spin_until;

class TestSimulation : public QObject {
    Q_OBJECT
    std::unique_ptr<pxtest::ToolDir> tools;
    std::unique_ptr<QTemporaryDir> runtime_dir;
    std::unique_ptr<pxtest::AppProcess> app;
    std::unique_ptr<pxtest::OscClient> osc;
    QString script;

    // Saved as editors do: a new file renamed over the old one.
    bool save(const QByteArray &text) {
        QSaveFile file(script);
        return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit();
    }

    // Repeats `send` every `period_ms` until the log holds `text`: a save is answered only
    // once the player's request is waiting, and a bridge message only reaches a subscriber
    // that has connected.
    bool repeat_until_logged(const std::function<bool()> &send, const QString &text,
                             int timeout_ms = 20000) {
        QElapsedTimer since;
        return spin_until(
            [&] {
                if (app->log().contains(text))
                    return true;
                if (!since.isValid() || since.elapsed() > 300) {
                    send();
                    since.start();
                }
                return false;
            },
            timeout_ms);
    }

  private slots:
    void initTestCase() {
        tools = std::make_unique<pxtest::ToolDir>();
        for (const QString tool : {"pxenc", "pxplay"}) {
            tools->remove_tool(tool);
            QVERIFY(QFile::link(tool == "pxenc" ? PX_PXENC_SIMULATION : PX_PXPLAY_SIMULATION,
                                tools->file("bin/" + tool)));
        }
        script = tools->file("effect.js");
        QVERIFY(save("// nothing yet\n"));
        runtime_dir = std::make_unique<QTemporaryDir>();

        QVERIFY2(spin_until(pxtest::fixed_ports_free, 60000), "the fixed ports stay taken");
        app = std::make_unique<pxtest::AppProcess>(
            tools->path(),
            QStringList{"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR=" + runtime_dir->path()});
        QVERIFY2(app->wait_started(), qPrintable(app->log()));
        osc = std::make_unique<pxtest::OscClient>();
        QVERIFY(osc->send("/watch", {pxtest::str(script.toUtf8().constData())}));
        QVERIFY(app->wait_for_log("Currently watching: " + script));
        QVERIFY(osc->send("/rtmp"));
        QVERIFY2(app->wait_for_log("pxenc (simulation): started") &&
                     app->wait_for_log("pxplay (simulation): started, script "
                                       "scripts/davurezida.js (not run)"),
                 qPrintable(app->log()));
    }

    void cleanupTestCase() {
        if (app) {
            // Ended while the application still waits for them, so that it reaps them.
            QVERIFY(pxtest::end_processes(pxtest::child_pids(app->pid())));
            app->signal(SIGINT);
            QVERIFY(app->wait_finished());
        }
        osc.reset();
        app.reset();
    }

    void bridge_messages_reach_the_player() {
        QVERIFY2(repeat_until_logged(
                     [&] {
                         return osc->send("/set", {pxtest::str("speed"), pxtest::f32(0.5f)});
                     },
                     "pxplay (simulation): bridge: /set,speed,0.5"),
                 qPrintable(app->log()));
        QVERIFY2(repeat_until_logged([&] { return osc->send("/clean"); },
                                     "pxplay (simulation): bridge: /clean"),
                 qPrintable(app->log()));
    }

    // In order: each save answers the request that the player sent after the one before.
    void each_save_is_run_and_reported_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("report"); // the result report as the log shows it
        QTest::newRow("a script that runs")
            << QByteArray("var gain = 2;\nfunction draw(frame) {\n  return frame;\n}\n")
            << "Result: OK\n\tOK\n";
        QTest::newRow("a syntax error") << QByteArray("function draw(frame) {\n  return frame;\n\n")
                                        << "Result: FAIL\n\tSyntaxError: ";
        QTest::newRow("an error while it runs")
            << QByteArray("var gain = 2;\nundefined_effect(gain);\n")
            << "Result: FAIL\n\tReferenceError: undefined_effect is not defined (line 2)\n";
        // A thrown string was once taken for the script's result and reported as "OK".
        QTest::newRow("a thrown string") << QByteArray("throw 'no frame today';\n")
                                         << "Result: FAIL\n\tUncaught exception: no frame today\n";
        // An endless loop once held the player for good: no further request was sent.
        QTest::newRow("an endless loop")
            << QByteArray("while (true) {}\n")
            << "Result: FAIL\n\tError: the script ran longer than 2 s and was stopped\n";
    }
    void each_save_is_run_and_reported() {
        QFETCH(QByteArray, text);
        QFETCH(QString, report);
        QVERIFY2(repeat_until_logged([&] { return save(text); }, report), qPrintable(app->log()));
        QVERIFY(app->log().contains(
            QStringLiteral("pxplay (simulation): received a script of %1 characters: ")
                .arg(text.size())));
    }
};

QTEST_GUILESS_MAIN(TestSimulation)
#include "test_simulation.moc"
