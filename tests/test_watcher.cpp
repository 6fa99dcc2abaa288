// Watching the script and pushing each save to the players waiting on the script endpoints,
// with saves made the ways editors make them and players on real REQ sockets.

#include "app/pxqtapp.h"
#include "delivery/file_checker.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/wait.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>

#include <zmq.hpp>

#include <cstdio>
#include <optional>
#include <unistd.h>

namespace {

// A player's request socket on one of the script endpoints.
class Player {
  public:
    // Linger 0 makes closing the socket drop any unsent request, so destroying a player never
    // holds up the shared context's shutdown.
    Player(zmq::context_t &context, int port) : socket_(context, zmq::socket_type::req) {
        socket_.set(zmq::sockopt::linger, 0);
        socket_.connect("tcp://127.0.0.1:" + std::to_string(port));
    }
    // A REQ socket must alternate send and receive: a second request before the reply to the first
    // is refused by ZeroMQ.
    void request(const char *text = "PING") { socket_.send(zmq::buffer(std::string(text))); }

    // The reply, if one arrives within `timeout_ms` while the loop runs.
    std::optional<QByteArray> receive(int timeout_ms) {
        zmq::message_t message;
        // Polled without blocking inside spin_until, so the event loop keeps running; the app's
        // endpoints live in this same process and could not answer a blocking receive.
        const bool got = pxtest::spin_until(
            [&] { return socket_.recv(message, zmq::recv_flags::dontwait).has_value(); },
            timeout_ms);
        if (!got)
            return std::nullopt;
        return QByteArray(message.data<char>(), int(message.size()));
    }
    // The placeholder text makes a missing reply show up as a readable mismatch in QCOMPARE
    // instead of ending the test on an empty optional.
    QByteArray reply() { return receive(10000).value_or("(no reply)"); }
    // No reply comes while the loop runs for a while.
    bool silent() { return !receive(300); }

  private:
    zmq::socket_t socket_;
};


// Writes the file in place, in one write.
bool write_file(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

// Counts this process's inotify instances by reading where each entry of /proc/self/fd links
// (Linux only); readlink does not terminate the text, so its length n is used.
int inotify_descriptors() {
    int found = 0;
    for (const QString &fd : QDir("/proc/self/fd").entryList(QDir::Files | QDir::System)) {
        char target[64];
        const auto n = ::readlink(qPrintable("/proc/self/fd/" + fd), target, sizeof target);
        // The comparison yields a bool, which adds 0 or 1.
        found += n > 0 && QByteArray(target, int(n)) == "anon_inode:inotify";
    }
    return found;
}

} // namespace

class TestWatcher : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();

    void saves_are_pushed_data();
    void saves_are_pushed();
    void slow_save_pushes_only_the_complete_text_data();
    void slow_save_pushes_only_the_complete_text();
    void other_changes_push_nothing_data();
    void other_changes_push_nothing();
    void save_with_nothing_pending_is_not_remembered();
    void rewatch_replaces_the_watcher();
    void bare_name_is_watched_in_the_working_directory();
    void unreadable_script_leaves_requests_pending_data();
    void unreadable_script_leaves_requests_pending();
    void choose_file_data();
    void choose_file();
    void missing_directory_fails_without_a_watcher();
    void watcher_troubles_are_reported();
    void window_goes_with_saves_in_flight();

  private:
    // False for a port with no endpoint; otherwise whether that endpoint holds a request still
    // waiting for code.
    bool pending(int port) {
        for (const auto &endpoint : app->_endpoints)
            if (endpoint->port == port)
                return app->_should_send_code.at(endpoint.get());
        return false;
    }
    // Both players ask, and both endpoints have taken the requests in.
    bool both_request() {
        live->request();
        clean->request();
        // Waiting for both flags keeps a later save from racing the requests on their way to the
        // endpoints.
        return pxtest::spin_until([&] { return pending(5555) && pending(5556); });
    }
    QString status() const { return app->statusbar->currentMessage(); }

    // Declared before the players so it is destroyed after their sockets, which must close before
    // the context ends.
    zmq::context_t context;
    std::unique_ptr<px::EventLoop> loop;
    std::unique_ptr<PXQtApp> app;
    std::unique_ptr<QTemporaryDir> dir;
    QString script;
    std::unique_ptr<Player> live;  // 5555
    std::unique_ptr<Player> clean; // 5556
};

// Runs before every test and data row, so each starts with a fresh app, an empty temporary
// directory and new players on ports 5555 and 5556.
void TestWatcher::init() {
    loop = std::make_unique<px::EventLoop>(*qApp);
    app = std::make_unique<PXQtApp>(*qApp, *loop);
    dir = std::make_unique<QTemporaryDir>();
    script = dir->filePath("live.js");
    live = std::make_unique<Player>(context, 5555);
    clean = std::make_unique<Player>(context, 5556);
}

// Players go first so their sockets close before the endpoints they point at; then destroying the
// app must release every inotify instance, or the test that leaked one fails.
void TestWatcher::cleanup() {
    live.reset();
    clean.reset();
    app.reset();
    // Every watcher's thread has ended and closed its descriptors.
    QVERIFY(pxtest::spin_until([] { return inotify_descriptors() == 0; }));
}

void TestWatcher::saves_are_pushed_data() {
    QTest::addColumn<QString>("save");
    // A null before means the script is only created by the save itself; an empty but non-null
    // value is written as a zero-length file.
    QTest::addColumn<QByteArray>("before"); // null: the script does not exist yet
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<QByteArray>("pushed");

    const QByteArray old = "old\n", text = "new\n";
    QTest::newRow("in place") << "in place" << old << text << text;
    QTest::newRow("new file") << "in place" << QByteArray() << text << text;
    // Without the fix, a save by renaming a finished file onto the script was not a save.
    QTest::newRow("write then rename") << "rename" << old << text << text;
    // sed writes the file itself, so written is left null; "s/1/2/" turns "let x = 1;" into "let x
    // = 2;", which is what must be pushed.
    QTest::newRow("sed -i") << "sed" << QByteArray("let x = 1;\n") << QByteArray()
                            << QByteArray("let x = 2;\n");
    // Only the timestamp changes, yet it counts as a save and pushes the unchanged text "old\n".
    QTest::newRow("touch") << "touch" << old << QByteArray() << old;
    QTest::newRow("rename away, write anew") << "backup" << old << text << text;
    QTest::newRow("empty") << "in place" << old << QByteArray("") << QByteArray("");
    // Both CR LF and a lone CR come out as LF: "a\r\nb\rc\r\n" becomes "a\nb\nc\n".
    QTest::newRow("CR LF") << "in place" << old << QByteArray("a\r\nb\rc\r\n")
                           << QByteArray("a\nb\nc\n");
}

void TestWatcher::saves_are_pushed() {
    QFETCH(QString, save);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, written);
    QFETCH(QByteArray, pushed);
    if (!before.isNull())
        QVERIFY(write_file(script, before));
    // Capture starts before watching so the "Currently watching" log line is caught.
    pxtest::StderrCapture log;
    app->_watch_file(script);
    QCOMPARE(status(), "Currently watching: " + script);
    QVERIFY(log.text().contains(" - pxdavurezida.watchdog - INFO - Currently watching: " + script));
    QVERIFY(both_request());

    if (save == "in place") {
        QVERIFY(write_file(script, written));
    } else if (save == "rename") {
        // Writing a sibling and renaming it onto the script replaces the file atomically, as many
        // editors save.
        QVERIFY(write_file(script + ".tmp", written));
        QVERIFY(::rename(qPrintable(script + ".tmp"), qPrintable(script)) == 0);
    } else if (save == "sed") {
        QCOMPARE(QProcess::execute("sed", {"-i", "s/1/2/", script}), 0);
    } else if (save == "touch") {
        QCOMPARE(QProcess::execute("touch", {script}), 0);
    } else if (save == "backup") {
        // The old file keeps living as a backup with "~" appended while a new file takes the
        // script's name.
        QVERIFY(QFile::rename(script, script + "~"));
        QVERIFY(write_file(script, written));
    }

    QCOMPARE(live->reply(), pushed);
    QCOMPARE(clean->reply(), pushed);
    // Each push clears the pending flag, so the next save is not sent until the player asks again.
    QVERIFY(!pending(5555) && !pending(5556));
    QCOMPARE(status(), "Change detected, sending new code");
    QVERIFY(log.text().contains("INFO - File '" + script + "' was modified, sending new code\n"));
    QVERIFY(log.text().contains("INFO - Sending new code\n"));
}

void TestWatcher::slow_save_pushes_only_the_complete_text_data() {
    QTest::addColumn<bool>("exists");
    QTest::newRow("existing script") << true;
    QTest::newRow("new script") << false;
}

// Without the fix, the push reacted to the creation and to the first write: the player got an
// empty or half-written script, and the complete one only at a later save.
void TestWatcher::slow_save_pushes_only_the_complete_text() {
    QFETCH(bool, exists);
    if (exists)
        QVERIFY(write_file(script, "old\n"));
    app->_watch_file(script);
    QVERIFY(both_request());

    QFile file(script);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The flush puts the half text on disk, so a push triggered by this write alone would carry
    // it; silent() shows none comes before close.
    QVERIFY(file.write("let half = ") > 0 && file.flush());
    QVERIFY(live->silent());
    QVERIFY(file.write("'whole';\n") > 0);
    file.close();

    QCOMPARE(live->reply(), QByteArray("let half = 'whole';\n"));
    QCOMPARE(clean->reply(), QByteArray("let half = 'whole';\n"));
}

void TestWatcher::other_changes_push_nothing_data() {
    QTest::addColumn<QString>("change");
    QTest::newRow("another file") << "other";
    QTest::newRow("name differing in case") << "case";
    QTest::newRow("same name in a subdirectory") << "subdirectory";
    QTest::newRow("script deleted") << "delete";
    QTest::newRow("script renamed away") << "rename away";
}

void TestWatcher::other_changes_push_nothing() {
    QFETCH(QString, change);
    QVERIFY(write_file(script, "old\n"));
    // The subdirectory exists before watching starts, so only the later write inside it is the
    // change under test.
    QVERIFY(QDir(dir->path()).mkdir("sub"));
    app->_watch_file(script);
    QVERIFY(both_request());

    if (change == "other")
        QVERIFY(write_file(dir->filePath("other.js"), "other\n"));
    else if (change == "case")
        QVERIFY(write_file(dir->filePath("Live.js"), "other\n"));
    else if (change == "subdirectory")
        QVERIFY(write_file(dir->filePath("sub/live.js"), "other\n"));
    else if (change == "delete")
        QVERIFY(QFile::remove(script));
    else if (change == "rename away")
        QVERIFY(QFile::rename(script, dir->filePath("moved.js")));
    // After each of these changes no push arrives and both requests stay pending; the save that
    // follows shows the watcher still works, even after the script was deleted or renamed away.
    QVERIFY(live->silent());
    QVERIFY(pending(5555) && pending(5556));

    QVERIFY(write_file(script, "saved\n"));
    QCOMPARE(live->reply(), QByteArray("saved\n"));
    QCOMPARE(clean->reply(), QByteArray("saved\n"));
}

void TestWatcher::save_with_nothing_pending_is_not_remembered() {
    pxtest::StderrCapture log;
    app->_watch_file(script);
    QVERIFY(write_file(script, "unasked\n"));
    // Waiting for the log line ensures the unasked save was fully handled before the player asks.
    QVERIFY(log.wait_for("Sending new code"));

    live->request();
    QVERIFY(pxtest::spin_until([&] { return pending(5555); }));
    // The earlier save is not replayed to the new request; only the next save answers it.
    QVERIFY(live->silent());
    QVERIFY(write_file(script, "asked\n"));
    QCOMPARE(live->reply(), QByteArray("asked\n"));
}

void TestWatcher::rewatch_replaces_the_watcher() {
    pxtest::StderrCapture log;
    QVERIFY(write_file(script, "first\n"));
    app->_watch_file(script);
    QVERIFY(both_request());

    // Watching the same script again shows it again and sends nothing.
    app->_watch_file(script);
    QCOMPARE(log.text().count("Currently watching: " + script), 2);
    QVERIFY(log.text().contains("DEBUG - Stopping watchdog\n"));
    QVERIFY(live->silent());

    // Far more re-watches than the system allows watchers at once: the old ones must be gone.
    QTemporaryDir other_dir;
    const QString other = other_dir.filePath("other.js");
    // The last of the 150 calls (i = 149, odd) watches other, so exactly one inotify instance may
    // remain, on other's directory.
    for (int i = 0; i < 150; ++i)
        app->_watch_file(i % 2 ? other : script);
    QCOMPARE(status(), "Currently watching: " + other);
    QVERIFY(pxtest::spin_until([] { return inotify_descriptors() == 1; }));

    QVERIFY(write_file(script, "previous script\n"));
    QVERIFY(live->silent());
    QVERIFY(write_file(other, "other\n"));
    QCOMPARE(live->reply(), QByteArray("other\n"));
    QCOMPARE(clean->reply(), QByteArray("other\n"));
}

void TestWatcher::bare_name_is_watched_in_the_working_directory() {
    const QString previous = QDir::currentPath();
    // The working directory is switched only around the watch call; the status keeps the bare name
    // as given.
    QVERIFY(QDir::setCurrent(dir->path()));
    app->_watch_file("live.js");
    QVERIFY(QDir::setCurrent(previous));
    QCOMPARE(status(), QString("Currently watching: live.js"));
    QVERIFY(both_request());

    // The directory is switched again while the reply is awaited, since the push for the bare name
    // runs during that wait.
    QVERIFY(QDir::setCurrent(dir->path()));
    QVERIFY(write_file(script, "bare\n"));
    const QByteArray reply = live->reply();
    QVERIFY(QDir::setCurrent(previous));
    QCOMPARE(reply, QByteArray("bare\n"));
}

void TestWatcher::unreadable_script_leaves_requests_pending_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("report");
    QTest::newRow("deleted between event and push") << "deleted"
                                                    << "Cannot read the script '";
    // A lone 0xE9 byte is not valid UTF-8, so decoding the script fails.
    QTest::newRow("not UTF-8") << "latin1"
                               << "is not valid UTF-8 text";
}

void TestWatcher::unreadable_script_leaves_requests_pending() {
    QFETCH(QString, fault);
    QFETCH(QString, report);
    pxtest::StderrCapture log;
    app->_watch_file(script);
    QVERIFY(both_request());
    const QString status_before = status();

    if (fault == "deleted") {
        // The event reaches the loop only once the test yields to it: after the deletion.
        QVERIFY(write_file(script, "gone\n"));
        QVERIFY(QFile::remove(script));
    } else {
        QVERIFY(write_file(script, "caf\xE9\n"));
    }
    QVERIFY(log.wait_for("Unexpected failure in task 'on_modified': "));
    QVERIFY(log.text().contains(report));
    QVERIFY(live->silent());
    QVERIFY(pending(5555) && pending(5556));
    // A failed read leaves the status, the pending requests and the watcher as they were, and the
    // next good save still reaches both players.
    QCOMPARE(status(), status_before);

    QVERIFY(write_file(script, "good\n"));
    QCOMPARE(live->reply(), QByteArray("good\n"));
    QCOMPARE(clean->reply(), QByteArray("good\n"));
}

void TestWatcher::choose_file_data() {
    QTest::addColumn<bool>("choose");
    QTest::newRow("chosen") << true;
    QTest::newRow("cancelled") << false;
}

void TestWatcher::choose_file() {
    QFETCH(bool, choose);
    QVERIFY(write_file(script, "chosen\n"));
    const QString status_before = status();
    app->chooseFileButton->click();

    QPointer<QFileDialog> dialog;
    // The dialog opens from a task, so it is looked for among the top-level widgets until it
    // appears; the QPointer becomes null once it is deleted.
    QVERIFY(pxtest::spin_until([&] {
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *found = qobject_cast<QFileDialog *>(widget); found && found->isVisible())
                dialog = found;
        return !dialog.isNull();
    }));
    QCOMPARE(dialog->windowTitle(), QString("Choose a file"));
    QCOMPARE(dialog->nameFilters(), QStringList{"JavaScript Files (*.js)"});
    if (!choose) {
        dialog->reject();
        QVERIFY(pxtest::spin_until([&] { return dialog.isNull(); })); // the task has ended
        QCOMPARE(status(), status_before);
        QVERIFY(!app->_fs_observer);
        return;
    }
    // Typed, as a user would: the dialog's directory listing fills in asynchronously.
    auto *name = dialog->findChild<QLineEdit *>("fileNameEdit");
    QVERIFY(name);
    name->setText(script);
    // Called through QDialog, where accept is public; the call is virtual, so the file dialog's
    // own accept still reads the typed name.
    static_cast<QDialog *>(dialog.data())->accept(); // public there
    QVERIFY(pxtest::spin_until([&] { return status() == "Currently watching: " + script; }));
    QCOMPARE(app->_file, script);

    QVERIFY(both_request());
    QVERIFY(write_file(script, "saved\n"));
    QCOMPARE(live->reply(), QByteArray("saved\n"));
}

void TestWatcher::missing_directory_fails_without_a_watcher() {
    QVERIFY(write_file(script, "old\n"));
    app->_watch_file(script);
    QVERIFY(both_request());

    const QString missing = dir->filePath("nowhere/live.js");
    // The failure still records the new path in _file, while the status keeps naming the previous
    // script.
    QVERIFY_EXCEPTION_THROWN(app->_watch_file(missing), std::runtime_error);
    QCOMPARE(app->_file, missing);
    QVERIFY(!app->_fs_observer && !app->_fs_checker);
    QCOMPARE(status(), "Currently watching: " + script);
    // The previous watcher was stopped.
    QVERIFY(write_file(script, "unwatched\n"));
    QVERIFY(live->silent());

    app->_watch_file(script);
    QVERIFY(write_file(script, "watched\n"));
    QCOMPARE(live->reply(), QByteArray("watched\n"));
}

void TestWatcher::watcher_troubles_are_reported() {
    pxtest::StderrCapture log;
    QVERIFY(write_file(script, "latest\n"));
    app->_watch_file(script);
    QVERIFY(both_request());

    // As the watcher reports them: its directory went away, and, on another occasion, the
    // kernel dropped events, among which a save may have been.
    app->_fs_checker->dispatch(px::DirEvent{"unwatched", dir->path()});
    QVERIFY(log.wait_for("WARNING - Stopped watching '" + dir->path() + "'"));
    QVERIFY(live->silent());
    app->_fs_checker->dispatch(px::DirEvent{"overflow", dir->path()});
    // An overflow pushes the script's current text, since a save may have been among the dropped
    // events.
    QCOMPARE(live->reply(), QByteArray("latest\n"));
    QCOMPARE(clean->reply(), QByteArray("latest\n"));
    QVERIFY(log.text().contains("WARNING - Too many changes in '" + dir->path() + "' at once"));
}

void TestWatcher::window_goes_with_saves_in_flight() {
    pxtest::StderrCapture log;
    app->_watch_file(script);
    QVERIFY(both_request());
    // Fifty quick writes of "0" to "49" leave work queued on both sides of the watcher's thread
    // when the window is destroyed.
    for (int i = 0; i < 50; ++i)
        QVERIFY(write_file(script, QByteArray::number(i)));
    // Some saves are being pushed, others still on their way from the watcher's thread.
    QVERIFY(log.wait_for("Sending new code"));
    app.reset();
    QVERIFY(pxtest::spin_until([] { return inotify_descriptors() == 0; }));
    // Whatever is still queued runs against the gone window, harmlessly.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

QTEST_MAIN(TestWatcher)
#include "test_watcher.moc"
