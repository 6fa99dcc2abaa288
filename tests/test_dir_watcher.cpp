// The directory watcher on its own: which changes it reports, on which thread, and stopping.

#include "platform/dir_watcher.h"
#include "tests/support/wait.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <condition_variable>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <unistd.h>

namespace {

// Records what the handler is given, and on which threads.
struct Recorder {
    // Guards every field below; the handler runs on the watcher's thread, not the test thread.
    std::mutex mutex;
    std::vector<px::DirEvent> events;
    std::set<std::thread::id> threads;
    // While set, the handler waits in its first call until `release()`.
    bool hold = false;
    bool holding = false;
    std::condition_variable released;

    px::DirWatcher::Handler handler() {
        return [this](const px::DirEvent &event) {
            std::unique_lock lock(mutex);
            events.push_back(event);
            threads.insert(std::this_thread::get_id());
            // holding can only become true while hold is set, which tells the test that the
            // watcher thread is now blocked inside the handler.
            holding = hold;
            // The wait releases the mutex, so release, snapshot and has can lock it meanwhile. The
            // predicate guards against spurious wakeups, and once hold is cleared later calls pass
            // straight through.
            released.wait(lock, [this] { return !hold; });
            holding = false;
        };
    }
    void release() {
        std::lock_guard lock(mutex);
        hold = false;
        released.notify_all();
    }
    std::vector<px::DirEvent> snapshot() {
        std::lock_guard lock(mutex);
        // Returns a copy, so callers can go through it without holding the lock while the thread
        // keeps appending.
        return events;
    }
    bool has(const QString &kind, const QString &path) {
        for (const auto &event : snapshot())
            if (event.kind == kind && event.src_path == path)
                return true;
        return false;
    }
};

// The descriptors open in this process whose link names `what` ("anon_inode:inotify", ...).
std::vector<int> descriptors(const char *what) {
    std::vector<int> found;
    // The anonymous-inode links point at no real file, so QDir::System is needed to list them.
    const auto entries =
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System);
    for (const QString &entry : entries) {
        char target[64];
        // readlink does not add a terminating NUL, so only n bytes are compared. A target longer
        // than 64 bytes is cut short and never matches; an entry closed since the listing fails
        // and is skipped.
        const auto n = ::readlink(qPrintable("/proc/self/fd/" + entry), target, sizeof target);
        if (n > 0 && QByteArray(target, int(n)) == what)
            found.push_back(entry.toInt());
    }
    return found;
}

bool write_file(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    // A short write counts as failure, as does an open that fails.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

} // namespace

class TestDirWatcher : public QObject {
    Q_OBJECT

  private slots:
    void reports_finished_changes_data();
    void reports_finished_changes();
    void stop_ends_the_thread_and_releases_everything();
    void descriptors_are_close_on_exec();
    void unwatchable_directory_fails_data();
    void unwatchable_directory_fails();
    void lost_events_are_reported();
    void removed_directory_ends_the_watch();
};

void TestDirWatcher::reports_finished_changes_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<QStringList>("expected"); // "kind name", in order

    QTest::newRow("write in place") << "write" << QStringList{"modified f.js"};
    QTest::newRow("new file") << "new" << QStringList{"modified g.js"};
    // The temporary file is reported when its write finishes; the rename then gives a move of the
    // old name and a creation of the new one.
    QTest::newRow("write then rename")
        << "rename in" << QStringList{"modified f.js.tmp", "moved f.js.tmp", "created f.js"};
    QTest::newRow("touch") << "touch" << QStringList{"modified f.js"};
    QTest::newRow("delete") << "delete" << QStringList{"deleted f.js"};
    QTest::newRow("rename away") << "rename away" << QStringList{"moved f.js", "created g.js"};
    // Only the watched directory itself is reported, so a file changed in sub yields nothing.
    QTest::newRow("subdirectory") << "subdirectory" << QStringList{};
    // Without the fix, the creation and the first write were reported while the file was still
    // empty or half-written.
    QTest::newRow("still being written") << "open" << QStringList{};
}

void TestDirWatcher::reports_finished_changes() {
    QFETCH(QString, action);
    QFETCH(QStringList, expected);
    QTemporaryDir dir;
    const QString f = dir.filePath("f.js");
    QVERIFY(write_file(f, "old\n"));
    QVERIFY(QDir(dir.path()).mkdir("sub"));

    Recorder recorder;
    auto watcher = px::DirWatcher::start(dir.path(), recorder.handler());
    // Declared before the actions so that in the "open" row the file stays open until the end of
    // the test, with no close before the marker.
    QFile still_open(f);

    if (action == "write") {
        QVERIFY(write_file(f, "new\n"));
    } else if (action == "new") {
        QVERIFY(write_file(dir.filePath("g.js"), "new\n"));
    } else if (action == "rename in") {
        QVERIFY(write_file(f + ".tmp", "new\n"));
        QVERIFY(::rename(qPrintable(f + ".tmp"), qPrintable(f)) == 0);
    } else if (action == "touch") {
        QCOMPARE(QProcess::execute("touch", {f}), 0);
    } else if (action == "delete") {
        QVERIFY(QFile::remove(f));
    } else if (action == "rename away") {
        QVERIFY(QFile::rename(f, dir.filePath("g.js")));
    } else if (action == "subdirectory") {
        QVERIFY(write_file(dir.filePath("sub/f.js"), "new\n"));
    } else if (action == "open") {
        QVERIFY(still_open.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(still_open.write("half") == 4 && still_open.flush());
    }
    // Events arrive in order: whatever the action set off comes before the marker's.
    const QString marker = dir.filePath("zz-marker");
    // The marker is an empty file; opening it for writing and closing it gives the modified event
    // waited for below.
    QVERIFY(write_file(marker, ""));
    QVERIFY(pxtest::spin_until([&] { return recorder.has("modified", marker); }));

    QStringList got;
    for (const auto &event : recorder.snapshot()) {
        // Whatever comes after the marker is not compared.
        if (event.src_path == marker)
            break;
        QVERIFY(event.src_path.startsWith(dir.path() + "/"));
        // For example, the directory /tmp/x and the event path /tmp/x/f.js give "modified f.js".
        got << event.kind + " " + event.src_path.mid(dir.path().size() + 1);
    }
    QCOMPARE(got, expected);
    // Every event so far was handled on the watcher's thread, never on the test thread.
    QVERIFY(!recorder.threads.count(std::this_thread::get_id()));
}

void TestDirWatcher::stop_ends_the_thread_and_releases_everything() {
    QTemporaryDir dir;
    const auto inotify_before = descriptors("anon_inode:inotify").size();
    Recorder recorder;
    // The token is only captured by the wrapping handler, so a use count of 1 after stop shows
    // that the watcher has dropped its handler.
    auto token = std::make_shared<int>(0);
    auto handler = recorder.handler();
    auto watcher = px::DirWatcher::start(
        dir.path(), [handler, token](const px::DirEvent &event) { handler(event); });
    QVERIFY(watcher->running());
    // Starting adds exactly one inotify descriptor.
    QCOMPARE(descriptors("anon_inode:inotify").size(), inotify_before + 1);
    QVERIFY(write_file(dir.filePath("a.js"), "a"));
    QVERIFY(pxtest::spin_until([&] { return recorder.has("modified", dir.filePath("a.js")); }));

    watcher->stop();
    QCOMPARE(token.use_count(), 1); // the handler is released at once
    // stop() may return before the thread has finished, so running() is polled.
    QVERIFY(pxtest::spin_until([&] { return !watcher->running(); }));
    QVERIFY(write_file(dir.filePath("b.js"), "b"));
    // Only the event for a.js is recorded; b.js, written after stop, adds nothing.
    QCOMPARE(recorder.snapshot().size(), size_t(1));

    watcher.reset();
    // Closing may finish after reset returns, so the count is polled until it is back where it
    // began.
    QVERIFY(pxtest::spin_until(
        [&] { return descriptors("anon_inode:inotify").size() == inotify_before; }));

    // Destroying a watcher that was never stopped stops it as well.
    watcher = px::DirWatcher::start(dir.path(), recorder.handler());
    watcher.reset();
    QVERIFY(pxtest::spin_until(
        [&] { return descriptors("anon_inode:inotify").size() == inotify_before; }));
}

void TestDirWatcher::descriptors_are_close_on_exec() {
    QTemporaryDir dir;
    const char *kinds[] = {"anon_inode:inotify", "anon_inode:[eventfd]"};
    // Taken before start, so that each kind has exactly one descriptor added by the watcher.
    std::vector<int> before[2] = {descriptors(kinds[0]), descriptors(kinds[1])};
    Recorder recorder;
    auto watcher = px::DirWatcher::start(dir.path(), recorder.handler());
    for (int k = 0; k < 2; ++k) {
        std::vector<int> added;
        for (int fd : descriptors(kinds[k]))
            if (std::find(before[k].begin(), before[k].end(), fd) == before[k].end())
                added.push_back(fd);
        QCOMPARE(added.size(), size_t(1));
        // F_GETFD returns the descriptor flags; the kind is named in the failure message.
        QVERIFY2(::fcntl(added[0], F_GETFD) & FD_CLOEXEC, kinds[k]);
    }
}

void TestDirWatcher::unwatchable_directory_fails_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("missing") << "missing";
    // An existing regular file rather than a directory.
    QTest::newRow("a file") << "plain.js";
}

void TestDirWatcher::unwatchable_directory_fails() {
    QFETCH(QString, name);
    QTemporaryDir dir;
    QVERIFY(write_file(dir.filePath("plain.js"), "x"));
    const QString path = dir.filePath(name);
    const auto inotify_before = descriptors("anon_inode:inotify").size();
    try {
        // start must throw a runtime_error that quotes the path in single quotes, and leave no
        // inotify descriptor open.
        px::DirWatcher::start(path, [](const px::DirEvent &) {});
        QFAIL("no failure");
    } catch (const std::runtime_error &e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains("'" + path + "'"), e.what());
    }
    QCOMPARE(descriptors("anon_inode:inotify").size(), inotify_before);
}

void TestDirWatcher::lost_events_are_reported() {
    QFile limit("/proc/sys/fs/inotify/max_queued_events");
    QVERIFY(limit.open(QIODevice::ReadOnly));
    const int max_queued = limit.readAll().trimmed().toInt();
    // An unreadable limit reads as 0 and is skipped too; filling a very long queue would take too
    // long.
    if (max_queued <= 0 || max_queued > 100000)
        QSKIP("the kernel's event queue is too long to fill here");

    QTemporaryDir dir;
    Recorder recorder;
    // Set before start, so the first event handled is the one that blocks.
    recorder.hold = true; // the thread waits in the first event, so the kernel's queue fills
    auto watcher = px::DirWatcher::start(dir.path(), recorder.handler());
    QVERIFY(write_file(dir.filePath("first"), ""));
    QVERIFY(pxtest::spin_until([&] {
        std::lock_guard lock(recorder.mutex);
        return recorder.holding;
    }));
    // Each created file gives at least one event. With max_queued + 1 files the queue overflows
    // while the thread is held; for a limit of 16384 that means 16385 files.
    for (int i = 0; i <= max_queued; ++i) {
        const int fd = ::open(qPrintable(dir.filePath(QString::number(i))),
                              O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        QVERIFY(fd >= 0);
        ::close(fd);
    }
    recorder.release();
    // The long timeout allows the whole backlog to drain through the handler. The overflow is
    // reported with the watched directory as its path.
    QVERIFY(pxtest::spin_until([&] { return recorder.has("overflow", dir.path()); }, 60000));
    // Lost events do not end the watch.
    QVERIFY(watcher->running());
}

void TestDirWatcher::removed_directory_ends_the_watch() {
    QTemporaryDir parent;
    const QString path = parent.filePath("watched");
    QVERIFY(QDir().mkdir(path));
    Recorder recorder;
    auto watcher = px::DirWatcher::start(path, recorder.handler());
    QVERIFY(QDir().rmdir(path));
    // Removing the watched directory produces an "unwatched" event for it, after which the thread
    // stops.
    QVERIFY(pxtest::spin_until([&] { return recorder.has("unwatched", path); }));
    QVERIFY(pxtest::spin_until([&] { return !watcher->running(); }));
}

// Runs the slots under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestDirWatcher)
#include "test_dir_watcher.moc"
