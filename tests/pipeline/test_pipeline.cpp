// The pipeline with the fixture in place of the Pixrot tools: the controller runs in this
// process, in a working directory holding bin/ and scripts/, and is driven through its buttons
// and the operations that drops and OSC commands call.

#include "app/pxqtapp.h"
#include "platform/event_loop.h"
#include "tests/pipeline/media_samples.h"
#include "tests/pipeline/tool_dir.h"
#include "tests/support/ports.h"
#include "tests/support/wait.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QStatusBar>
#include <QtTest>

#include <csignal>
#include <unistd.h>

using pxtest::ToolRecord;

namespace {

const QString kRtmpStatus = QStringLiteral("Stream with RTMP via rtmp://127.0.0.1:5550/live ...");
const QString kWebcamStatus = QStringLiteral("Now in webcam mode");
const QStringList kRtmpInput{"-listen", "1", "-i", "rtmp://0.0.0.0:5550/live"};
const QStringList kWebcamInput{"-i", "/dev/video0"};
const QStringList kPlayer{"./bin/pxplay", "-hide_banner", "-loglevel", "error",
                          "-i",           "pipe:",        "-s",        "scripts/davurezida.js"};

QStringList transcoder(const QStringList &input) {
    return QStringList{"./bin/pxenc", "-hide_banner", "-loglevel", "error"} + input +
           QStringList{"-vcodec",
                       "mpeg4",
                       "-mpv_flags",
                       "+nopimb+forcemv",
                       "-qscale:v",
                       "1",
                       "-fcode",
                       "5",
                       "-g",
                       "max",
                       "-sc_threshold",
                       "max",
                       "-mb_type_script",
                       "scripts/mb_type_func_live_simple.js",
                       "-f",
                       "rawvideo",
                       "pipe:"};
}

QStringList image_input(const QString &path) {
    return {"-loop", "1", "-i", path, "-t", "1000000"};
}
QStringList video_input(const QString &path) {
    return {"-stream_loop", "-1", "-i", path};
}

QList<qint64> pids(const QList<ToolRecord> &records) {
    QList<qint64> result;
    for (const ToolRecord &r : records)
        result.append(r.pid);
    return result;
}

} // namespace

class PipelineTest : public QObject {
    Q_OBJECT
    QString home;
    std::unique_ptr<pxtest::ToolDir> tools;
    std::unique_ptr<pxtest::StderrCapture> log;
    std::unique_ptr<px::EventLoop> loop;
    std::unique_ptr<PXQtApp> app;

    QString status() const { return app->statusbar->currentMessage(); }

    QString media(const QString &name, const QByteArray &bytes) {
        QDir(tools->path()).mkpath(QStringLiteral("media dir"));
        QFile f(tools->file(QStringLiteral("media dir/") + name));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return f.fileName();
    }

    // Runs `fn` as a task of its own; what it returns turns true when the task has returned.
    std::shared_ptr<bool> start(std::function<QCoro::Task<>()> fn) {
        auto done = std::make_shared<bool>(false);
        px::spawn(QStringLiteral("test"), [fn, done]() -> QCoro::Task<> {
            co_await fn();
            *done = true;
        });
        return done;
    }

    QString running_summary() const {
        QStringList lines;
        for (const ToolRecord &r : tools->running())
            lines << QStringLiteral("%1 %2: %3").arg(r.name).arg(r.pid).arg(r.args.join('|'));
        return QStringLiteral("status '%1'; running: %2").arg(status(), lines.join("; "));
    }

    // Waits until no request is in progress, the status line shows `message`, and exactly one
    // pair runs, the transcoder reading `input`.
    bool one_pair_running(const QStringList &input, const QString &message, int timeout = 10000) {
        return pxtest::spin_until(
            [&] {
                const auto enc = tools->running(QStringLiteral("pxenc"));
                const auto play = tools->running(QStringLiteral("pxplay"));
                return !app->_pipeline.busy && status() == message && enc.size() == 1 &&
                       play.size() == 1 && enc.front().args == transcoder(input) &&
                       play.front().args == kPlayer;
            },
            timeout);
    }

  private slots:
    void initTestCase() {
        qApp->setQuitOnLastWindowClosed(false);
        home = QDir::currentPath();
    }

    void init() {
        QVERIFY2(pxtest::spin_until(pxtest::fixed_ports_free, 60000), "the fixed ports stay taken");
        tools = std::make_unique<pxtest::ToolDir>();
        QDir::setCurrent(tools->path());
        log = std::make_unique<pxtest::StderrCapture>();
        loop = std::make_unique<px::EventLoop>(*qApp);
        app = std::make_unique<PXQtApp>(*qobject_cast<QApplication *>(qApp), *loop);
        app->show();
    }

    void cleanup() {
        if (app) {
            app->close();
            QVERIFY2(pxtest::spin_until([&] { return !app->isVisible(); }, 20000),
                     qPrintable(running_summary()));
            QVERIFY2(tools->running().isEmpty(), qPrintable(running_summary()));
            app.reset();
        }
        loop.reset();
        log.reset();
        QDir::setCurrent(home);
        tools.reset();
    }

    void starts_each_source_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("restart with nothing selected")
            << "restart"
            << "" << QByteArray() << "rtmp" << kRtmpStatus;
        QTest::newRow("rtmp button") << "rtmp"
                                     << "" << QByteArray() << "rtmp" << kRtmpStatus;
        QTest::newRow("webcam button") << "webcam"
                                       << "" << QByteArray() << "webcam" << kWebcamStatus;
        // Each path must reach the transcoder as one token, exactly as given.
        QTest::newRow("image") << "file"
                               << "it's \"a\" $HOME 100% still.png" << pxtest::media::png() << "img"
                               << "Now playing: it's \"a\" $HOME 100% still.png";
        QTest::newRow("animated image") << "file"
                                        << "a$b%c 'd'.gif" << pxtest::media::gif() << "img"
                                        << "Now playing: a$b%c 'd'.gif";
        QTest::newRow("video") << "file"
                               << "my \"clip\" $1 50%.mp4" << pxtest::media::mp4() << "vid"
                               << "Now playing: my \"clip\" $1 50%.mp4";
    }
    void starts_each_source() {
        QFETCH(QString, action);
        QFETCH(QString, file);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, kind);
        QFETCH(QString, message);
        if (kind == "webcam" && px::system_name() != "Linux")
            QSKIP("the camera input of this system is checked in test_pxenc_command");
        QStringList input = kind == "rtmp" ? kRtmpInput : kWebcamInput;
        if (action == "restart") {
            app->restartPXBt->click();
        } else if (action == "rtmp") {
            app->runBtserver->click();
        } else if (action == "webcam") {
            app->runBtwebcam->click();
        } else {
            const QString path = media(file, bytes);
            input = kind == "img" ? image_input(path) : video_input(path);
            start([&, path] { return app->_loopWithFile(path); });
        }
        QVERIFY2(one_pair_running(input, message), qPrintable(running_summary()));
        QVERIFY(log->text().contains(QStringLiteral(" - INFO - ") + message + '\n'));
    }

    // Transcoder stdin inherited and stdout into the pipe; player stdin from the pipe and stdout
    // a pipe of its own; stderr inherited; same process group; nothing else passed on; default
    // signal dispositions and an empty mask whatever this process does.
    void wires_children() {
        struct sigaction ignore {
        }, saved_pipe{}, saved_xfsz{}, saved_usr1{};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ignore, &saved_pipe);
        ::sigaction(SIGXFSZ, &ignore, &saved_xfsz);
        ::sigaction(SIGUSR1, &ignore, &saved_usr1);
        sigset_t usr2, saved_mask;
        sigemptyset(&usr2);
        sigaddset(&usr2, SIGUSR2);
        ::pthread_sigmask(SIG_BLOCK, &usr2, &saved_mask);
        int leaky[2]; // no close-on-exec, like a library's socket that forgets it
        QCOMPARE(::pipe(leaky), 0);

        app->restartPXBt->click();
        const bool running = one_pair_running(kRtmpInput, kRtmpStatus);
        ::close(leaky[0]);
        ::close(leaky[1]);
        ::pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
        ::sigaction(SIGPIPE, &saved_pipe, nullptr);
        ::sigaction(SIGXFSZ, &saved_xfsz, nullptr);
        ::sigaction(SIGUSR1, &saved_usr1, nullptr);
        QVERIFY2(running, qPrintable(running_summary()));

        const ToolRecord enc = tools->records("pxenc").front();
        const ToolRecord play = tools->records("pxplay").front();
        for (const ToolRecord *r : {&enc, &play}) {
            QCOMPARE(r->values["fds"], QStringLiteral("0,1,2"));
            QCOMPARE(r->values["fd2"], pxtest::describe_fd(2));
            QCOMPARE(r->values["pgid"].toLongLong(), qint64(::getpgrp()));
            QCOMPARE(r->values["blocked"], QStringLiteral("0"));
            for (const char *sig : {"PIPE", "XFSZ", "USR1", "TERM"})
                QVERIFY2(r->has(QStringLiteral("sig=%1:default").arg(sig)), sig);
        }
        QCOMPARE(enc.values["fd0"], pxtest::describe_fd(0));
        QVERIFY(enc.values["fd1"].startsWith("fifo:"));
        QCOMPARE(play.values["fd0"], enc.values["fd1"]);
        QVERIFY(play.values["fd1"].startsWith("fifo:"));
        QVERIFY(play.values["fd1"] != enc.values["fd1"]);
    }

    // Both children end by themselves: the stream goes through the pipe to its end, the
    // player's output is drained, the start returns and leaves handles and status line alone.
    void ends_when_children_end() {
        tools->configure("pxenc", "write 300000\nexit_when_written\ntick_ms 0\n");
        // More than a pipe holds: the player would block for ever on an undrained output.
        tools->configure("pxplay", "write 1048576\ntick_ms 0\n");
        const auto done = start([&] { return app->restart_pixrot(); });
        QVERIFY2(pxtest::spin_until([&] { return *done; }, 20000), qPrintable(running_summary()));

        const ToolRecord enc = tools->records("pxenc").front();
        const ToolRecord play = tools->records("pxplay").front();
        QVERIFY(enc.has("exit=written"));
        QVERIFY(play.has("eof=300000"));
        QVERIFY(play.has("written=1048576"));
        QVERIFY(play.has("exit=eof"));
        QVERIFY(app->_pxenc && app->_pxplay);
        QCOMPARE(status(), kRtmpStatus);

        const auto stopped = start([&] { return app->stop_pixrot(); });
        QVERIFY(pxtest::spin_until([&] { return *stopped; }));
        QVERIFY(!app->_pxenc && !app->_pxplay);
        for (const ToolRecord &r : tools->records())
            QVERIFY2(!r.has("term"), qPrintable(r.name)); // nothing left to signal
    }

    void refuses_non_media_data() {
        QTest::addColumn<QString>("name"); // a file under "media dir", or "" for no path at all
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("shape"); // "file", "directory" or "missing"
        QTest::newRow("text") << "notes.txt" << QByteArray("some words\n") << "file";
        QTest::newRow("audio named as video") << "song.mp4" << pxtest::media::mp3() << "file";
        QTest::newRow("pdf") << "paper.pdf" << pxtest::media::pdf() << "file";
        QTest::newRow("empty") << "empty.png" << QByteArray() << "file";
        QTest::newRow("directory") << "sub dir" << QByteArray() << "directory";
        QTest::newRow("missing") << "missing.png" << QByteArray() << "missing";
        QTest::newRow("empty path") << "" << QByteArray() << "missing";
    }
    void refuses_non_media() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, shape);
        const QString image = media(QStringLiteral("still.png"), pxtest::media::png());
        start([&, image] { return app->_loopWithFile(image); });
        QVERIFY2(one_pair_running(image_input(image), "Now playing: still.png"),
                 qPrintable(running_summary()));
        const auto before = pids(tools->running());

        QString path;
        if (!name.isEmpty())
            path = tools->file("media dir/" + name);
        if (shape == "file")
            media(name, bytes);
        else if (shape == "directory")
            QDir().mkpath(path);
        const auto done = start([&, path] { return app->_loopWithFile(path); });
        QVERIFY(pxtest::spin_until([&] { return *done; }));

        const QString warning = "Failed to open file " + path + ", is it an image/video ?";
        QCOMPARE(status(), warning);
        QVERIFY(log->text().contains(" - WARNING - " + warning + '\n'));
        QCOMPARE(app->_media_file, image);
        QCOMPARE(app->_media_file_type, std::optional<QString>("img"));
        QVERIFY(!app->_webcam);
        QCOMPARE(pids(tools->running()), before);
        for (const ToolRecord &r : tools->records())
            QVERIFY(!r.has("term"));

        // Without the fix the refused path stayed selected with no kind, and this restart
        // started a transcoder with no input at all.
        app->restartPXBt->click();
        QVERIFY2(one_pair_running(image_input(image), "Now playing: still.png"),
                 qPrintable(running_summary()));
        QVERIFY(pids(tools->running()) != before);
    }

    // Each switch ends the running pair; the operation that started it returns and leaves the
    // status line to the new source.
    void switches_while_running() {
        const auto rtmp_done = start([&] { return app->_run_rtmp(); });
        QVERIFY2(one_pair_running(kRtmpInput, kRtmpStatus), qPrintable(running_summary()));
        const auto rtmp_pair = tools->running();

        const QString video = media(QStringLiteral("loop.mp4"), pxtest::media::mp4());
        const auto video_done = start([&, video] { return app->_loopWithFile(video); });
        QVERIFY2(one_pair_running(video_input(video), "Now playing: loop.mp4"),
                 qPrintable(running_summary()));
        QVERIFY(*rtmp_done && !*video_done);
        for (const ToolRecord &r : tools->records()) {
            if (!pids(rtmp_pair).contains(r.pid))
                continue;
            QVERIFY2(!r.alive(), qPrintable(r.name));
            // The player may have seen the end of its input before its own SIGTERM came.
            QVERIFY2(r.has("term") || (r.name == "pxplay" && r.has("exit=eof")),
                     qPrintable(r.name));
        }

        if (px::system_name() == "Linux") {
            app->runBtwebcam->click();
            QVERIFY2(one_pair_running(kWebcamInput, kWebcamStatus), qPrintable(running_summary()));
            QVERIFY(*video_done);
            QVERIFY(app->_media_file.isEmpty() && app->_webcam);
        }
        app->runBtserver->click();
        QVERIFY2(one_pair_running(kRtmpInput, kRtmpStatus), qPrintable(running_summary()));
    }

    // Requests that overlap fold together and the latest selection wins: one pair remains and
    // no child is left running untracked.
    void burst_leaves_one_pair() {
        const QString image = media(QStringLiteral("still.png"), pxtest::media::png());
        for (int i = 0; i < 4; ++i)
            app->restartPXBt->click();
        app->runBtserver->click();
        start([&, image] { return app->_loopWithFile(image); });
        app->restartPXBt->click();
        app->runBtserver->click();
        app->restartPXBt->click();
        app->restartPXBt->click();
        QVERIFY2(one_pair_running(kRtmpInput, kRtmpStatus), qPrintable(running_summary()));
        // Folded restarts start nothing of their own: only a selection that changed after a
        // start read it (rtmp, image, rtmp) can start again.
        QVERIFY2(tools->records("pxenc").size() <= 3, qPrintable(running_summary()));
    }

    void kills_child_ignoring_sigterm() {
        // Writing nothing, it cannot die of SIGPIPE once the player has gone.
        tools->configure("pxenc", "ignore_term\nwrite 0\n");
        app->restartPXBt->click();
        QVERIFY2(one_pair_running(kRtmpInput, kRtmpStatus), qPrintable(running_summary()));
        const qint64 stubborn = tools->running("pxenc").front().pid;

        app->restartPXBt->click();
        QVERIFY(pxtest::spin_until([&] { return tools->records("pxenc").size() == 2; }, 15000));
        QVERIFY2(one_pair_running(kRtmpInput, kRtmpStatus), qPrintable(running_summary()));
        QVERIFY(tools->records("pxenc").front().has("term"));
        QVERIFY(log->text().contains(
            QStringLiteral(" - WARNING - ./bin/pxenc (pid %1) did not end 3 s after SIGTERM, "
                           "killing it\n")
                .arg(stubborn)));
        // Closing (in cleanup) kills the second one the same way instead of waiting for ever.
    }

    void reports_tool_that_cannot_start_data() {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<bool>("executable");
        QTest::addColumn<QString>("message");
        QTest::newRow("transcoder missing")
            << "pxenc" << false << "Failed to start ./bin/pxenc: No such file or directory";
        QTest::newRow("player missing")
            << "pxplay" << false << "Failed to start ./bin/pxplay: No such file or directory";
        QTest::newRow("player not executable")
            << "pxplay" << true << "Failed to start ./bin/pxplay: Permission denied";
    }
    void reports_tool_that_cannot_start() {
        QFETCH(QString, tool);
        QFETCH(bool, executable);
        QFETCH(QString, message);
        if (executable)
            tools->install_not_executable(tool);
        else
            tools->remove_tool(tool);
        app->restartPXBt->click();
        QVERIFY2(pxtest::spin_until([&] { return !app->_pipeline.busy && status() == message; }),
                 qPrintable(running_summary()));
        QVERIFY(log->text().contains(" - WARNING - " + message + '\n'));
        QVERIFY(!app->_pxenc && !app->_pxplay);
        // A transcoder that did start is not left running.
        QVERIFY2(tools->running().isEmpty(), qPrintable(running_summary()));

        tools->install_tool(tool);
        app->restartPXBt->click();
        QVERIFY2(one_pair_running(kRtmpInput, kRtmpStatus), qPrintable(running_summary()));
    }

    // The window stays until both children have ended; restarts asked for meanwhile start
    // nothing.
    void close_waits_for_children() {
        tools->configure("pxplay", "term_delay_ms 400\nexit_at_eof 0\n");
        app->restartPXBt->click();
        QVERIFY2(one_pair_running(kRtmpInput, kRtmpStatus), qPrintable(running_summary()));

        app->close();
        QVERIFY(app->isVisible());
        app->restartPXBt->click();
        app->runBtwebcam->click();
        QVERIFY(pxtest::spin_until([&] { return !app->isVisible(); }));
        const auto records = tools->records();
        QCOMPARE(records.size(), 2);
        for (const ToolRecord &r : records)
            QVERIFY2(r.has("term") && !r.alive(), qPrintable(r.name));
        QVERIFY(tools->records("pxplay").front().has("exit=term"));
        QVERIFY(!app->_pxenc && !app->_pxplay);
    }

    // Destroyed without closing (it never is in the application), the controller kills what
    // runs rather than wait for it or leave it.
    void destructor_kills_children() {
        tools->configure("pxenc", "ignore_term\nwrite 0\n");
        const auto done = start([&] { return app->restart_pixrot(); });
        QVERIFY2(one_pair_running(kRtmpInput, kRtmpStatus), qPrintable(running_summary()));
        QElapsedTimer timer;
        timer.start();
        app.reset();
        QVERIFY(timer.elapsed() < 2500); // not the SIGTERM grace period
        QVERIFY(tools->running().isEmpty());
        QVERIFY(pxtest::spin_until([&] { return *done; }));
    }
};

QTEST_MAIN(PipelineTest)
#include "test_pipeline.moc"
