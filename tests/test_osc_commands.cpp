// The OSC commands reaching the watcher and the pipeline of the real application, with the
// fixture in place of the Pixrot tools.

#include "tests/osc_test_support.h"
#include "tests/pipeline/media_samples.h"
#include "tests/pipeline/tool_dir.h"
#include "tests/support/app_process.h"
#include "tests/support/wait.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <csignal>
#include <cstdio>

using pxtest::str;

namespace {
void write_file(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

bool alive(qint64 pid) {
    return ::kill(pid_t(pid), 0) == 0;
}

QString logged(const QString &level, const QString &message) {
    return QStringLiteral(" - ") + level + QStringLiteral(" - ") + message + QLatin1Char('\n');
}
} // namespace

class TestOscCommands : public QObject {
    Q_OBJECT
    std::unique_ptr<pxtest::ToolDir> tools;
    std::unique_ptr<pxtest::AppProcess> app;
    std::unique_ptr<pxtest::OscClient> client;

    // The transcoders started so far, oldest first.
    QList<pxtest::ToolRecord> transcoders() { return tools->records(QStringLiteral("pxenc")); }

    // Waits for the n-th transcoder and returns its arguments after "-loglevel error".
    QStringList input_of_transcoder(int n) {
        pxtest::spin_until([&] { return transcoders().size() >= n; });
        const auto all = transcoders();
        if (all.size() < n)
            return {QStringLiteral("<no transcoder>")};
        const QStringList args = all[n - 1].args;
        return args.mid(4, args.indexOf(QStringLiteral("-vcodec")) - 4);
    }

  private slots:
    void init() {
        tools = std::make_unique<pxtest::ToolDir>();
        app = std::make_unique<pxtest::AppProcess>(tools->path());
        QVERIFY(app->wait_for_log(QStringLiteral("Starting OSC server on port 5558")));
        client = std::make_unique<pxtest::OscClient>();
    }
    void cleanup() {
        app.reset();
        // Children of a killed application are left running; end them here.
        for (const auto &record : tools->records())
            ::kill(pid_t(record.pid), SIGKILL);
        tools.reset();
    }

    void watch_then_save_reaches_the_player() {
        const QString script = tools->file(QStringLiteral("live.js"));
        write_file(script, "a();\n");
        QVERIFY(client->send("/watch", {str(script.toUtf8().constData())}));
        QVERIFY(app->wait_for_log(
            logged(QStringLiteral("INFO"), QStringLiteral("Currently watching: ") + script)));

        zmq::context_t ctx;
        zmq::socket_t player(ctx, zmq::socket_type::req);
        player.set(zmq::sockopt::linger, 0);
        player.connect("tcp://127.0.0.1:5555");
        player.send(zmq::str_buffer("PING"));
        // Saves as editors make them, a new file renamed onto the script, until one finds the
        // request taken in: nothing tells from outside when that has happened.
        zmq::message_t reply;
        const QByteArray tmp = QFile::encodeName(script + QStringLiteral(".tmp"));
        QVERIFY(pxtest::spin_until([&] {
            write_file(QString::fromUtf8(tmp), "b();\n");
            std::rename(tmp.constData(), QFile::encodeName(script).constData());
            return pxtest::spin_until(
                [&] { return bool(player.recv(reply, zmq::recv_flags::dontwait)); }, 200);
        }));
        QCOMPARE(reply.to_string(), std::string("b();\n"));
    }

    void source_commands_switch_the_pipeline() {
        QVERIFY(client->send("/rtmp"));
        QCOMPARE(input_of_transcoder(1),
                 QStringList({"-listen", "1", "-i", "rtmp://0.0.0.0:5550/live"}));
        QVERIFY(app->wait_for_log(
            QStringLiteral("Stream with RTMP via rtmp://127.0.0.1:5550/live ...")));

        const QString picture = tools->file(QStringLiteral("my picture.png"));
        write_file(picture, pxtest::media::png());
        QVERIFY(client->send("/loop", {str(picture.toUtf8().constData())}));
        QCOMPARE(input_of_transcoder(2),
                 QStringList({"-loop", "1", "-i", picture, "-t", "1000000"}));
        QVERIFY(app->wait_for_log(
            logged(QStringLiteral("INFO"), QStringLiteral("Now playing: my picture.png"))));

        QVERIFY(client->send("/webcam"));
        QCOMPARE(input_of_transcoder(3), QStringList({"-i", "/dev/video0"}));
        QVERIFY(app->wait_for_log(
            logged(QStringLiteral("INFO"), QStringLiteral("Now in webcam mode"))));
        // Every switch ended the pair before it: one transcoder runs.
        QVERIFY(pxtest::spin_until([&] {
            const auto all = transcoders();
            return !alive(all[0].pid) && !alive(all[1].pid) && alive(all[2].pid);
        }));

        // A script is no media file: refused, and the camera pipeline goes on.
        const QString script = tools->file(QStringLiteral("not a clip.js"));
        write_file(script, "x();\n");
        QVERIFY(client->send("/loop", {str(script.toUtf8().constData())}));
        QVERIFY(app->wait_for_log(
            logged(QStringLiteral("WARNING"), QStringLiteral("Failed to open file ") + script +
                                                  QStringLiteral(", is it an image/video ?"))));
        const QString log = app->log();
        QVERIFY(log.indexOf(QStringLiteral("Looping new file $") + script) <
                log.indexOf(QStringLiteral("Failed to open file ") + script));
        QCOMPARE(transcoders().size(), 3);
        QVERIFY(alive(transcoders()[2].pid));
    }
};

QTEST_GUILESS_MAIN(TestOscCommands)
#include "test_osc_commands.moc"
