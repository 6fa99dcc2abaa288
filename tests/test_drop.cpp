// Files dropped on the window, through synthesized drag-enter and drop events carrying URL
// lists. The controller runs in this process, in a working directory holding the fixture in
// place of the Pixrot tools, so that a dropped video or image really starts a pipeline.

#include "tests/pipeline/media_samples.h"
#include "tests/pipeline/tool_dir.h"
#include "tests/support/app_fixture.h"
#include "tests/support/app_process.h"
#include "tests/support/ports.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/wait.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QScopeGuard>
#include <QStatusBar>
#include <QUrl>
#include <QtTest>

#include <cstring>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

using pxtest::spin_until;

namespace {

const QString kFirstStatus = QStringLiteral("PixRot Davurezida");

// While it lives, file permissions hold for this thread even when it runs as root: the
// capabilities that override them are out of its effective set.
class PermissionsHold {
  public:
    PermissionsHold() {
        ::syscall(SYS_capget, &header_, saved_);
        __user_cap_data_struct lowered[2];
        std::memcpy(lowered, saved_, sizeof saved_);
        for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
            lowered[cap / 32].effective &= ~(1u << (cap % 32));
        ::syscall(SYS_capset, &header_, lowered);
    }
    ~PermissionsHold() { ::syscall(SYS_capset, &header_, saved_); }

  private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
};

} // namespace

class TestDrop : public QObject {
    Q_OBJECT
    QString home;
    std::unique_ptr<pxtest::ToolDir> tools;
    std::unique_ptr<pxtest::StderrCapture> log;
    std::unique_ptr<pxtest::InProcessApp> app;

    PXQtApp &window() { return *app->window; }
    QString status() { return window().statusbar->currentMessage(); }
    QString dropped(const QString &name) const { return tools->file("dropped files/" + name); }

    // "kind:name" makes a file of that kind in the drop folder and gives its URL; "url:text"
    // gives the URL text as it stands.
    QUrl make(const QString &item) {
        const QString kind = item.section(':', 0, 0);
        const QString rest = item.section(':', 1);
        if (kind == "url")
            return QUrl(QString(rest).replace("$DIR", dropped("").chopped(1)));
        const QString path = dropped(rest);
        const QMap<QString, QByteArray> contents{
            {"script", "// effect\nfunction draw(frame) { return frame; }\n"},
            {"video", pxtest::media::mp4()},
            {"png", pxtest::media::png()},
            {"gif", pxtest::media::gif()},
            {"pdf", pxtest::media::pdf()},
            {"empty", QByteArray()},
            {"noise", QByteArray("\x00\x01\x02\x03\xfe\xff\x00\x7f", 8)}};
        if (kind == "folder") {
            QDir().mkpath(path);
        } else if (kind == "dangling") {
            QFile::link(dropped("nothing here"), path);
        } else if (kind != "missing") {
            QFile f(path);
            f.open(QIODevice::WriteOnly);
            f.write(contents.value(kind == "unreadable" ? "script" : kind));
            f.close();
            if (kind == "unreadable")
                f.setPermissions(QFile::WriteOwner);
        }
        return QUrl::fromLocalFile(path);
    }

    // Drags `data` onto the window and, when the drag is accepted at enter, drops it there.
    // File permissions hold meanwhile, as they do for a user other than root.
    bool drag_and_drop(const QMimeData &data) {
        const PermissionsHold hold;
        const QPoint at = window().rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        enter.setAccepted(true); // the handler has to refuse it itself
        QApplication::sendEvent(&window(), &enter);
        if (!enter.isAccepted())
            return false;
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window(), &drop);
        return true;
    }

    bool drop(const QStringList &items) {
        QList<QUrl> urls;
        for (const QString &item : items)
            urls << make(item);
        QMimeData data;
        data.setUrls(urls);
        return drag_and_drop(data);
    }

    // Tasks take their first steps in the order they were created: once a task created now has
    // run, so has every task created before it.
    bool earlier_tasks_started() {
        auto ran = std::make_shared<bool>(false);
        app->loop.create_task("marker", [ran]() -> QCoro::Task<> {
            *ran = true;
            co_return;
        });
        return spin_until([&] { return *ran; });
    }

    QStringList warnings() const {
        QStringList out;
        for (const QString &line : log->text().split('\n'))
            if (line.contains(" - pxdavurezida - WARNING - "))
                out << pxtest::record_message(line);
        return out;
    }

    QString running_summary() {
        QStringList lines;
        for (const pxtest::ToolRecord &r : tools->running())
            lines << QStringLiteral("%1: %2").arg(r.name, r.args.join('|'));
        return QStringLiteral("status '%1'; running: %2").arg(status(), lines.join("; "));
    }

  private slots:
    void initTestCase() {
        QApplication::setQuitOnLastWindowClosed(false);
        home = QDir::currentPath();
    }

    void init() {
        QVERIFY2(spin_until(pxtest::fixed_ports_free, 60000), "the fixed ports stay taken");
        tools = std::make_unique<pxtest::ToolDir>();
        QDir().mkpath(dropped(""));
        QVERIFY(QDir::setCurrent(tools->path()));
        log = std::make_unique<pxtest::StderrCapture>();
        app = std::make_unique<pxtest::InProcessApp>();
        window().show();
    }

    void cleanup() {
        window().close();
        QVERIFY2(spin_until([&] { return !window().isVisible(); }, 20000),
                 qPrintable(running_summary()));
        QVERIFY2(tools->running().isEmpty(), qPrintable(running_summary()));
        app.reset();
        log.reset();
        QDir::setCurrent(home);
        tools.reset();
    }

    void drag_enter_wants_urls_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("urls");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("text only") << "/nowhere/effect.js" << QStringList() << false;
        QTest::newRow("a local file") << "" << QStringList{"file:///nowhere/effect.js"} << true;
        QTest::newRow("a remote address") << "" << QStringList{"https://example.org/a.mp4"} << true;
        QTest::newRow("several, of any kind")
            << "" << QStringList{"file:///nowhere", "https://example.org/", "file:///a.pdf"}
            << true;
    }
    // Only whether the data carries URLs counts; a refused drag drops nothing.
    void drag_enter_wants_urls() {
        QFETCH(QString, text);
        QFETCH(QStringList, urls);
        QFETCH(bool, accepted);
        QMimeData data;
        if (!text.isEmpty())
            data.setText(text);
        QList<QUrl> list;
        for (const QString &url : urls)
            list << QUrl(url);
        if (!list.isEmpty())
            data.setUrls(list);
        QCOMPARE(drag_and_drop(data), accepted);
        if (!accepted) {
            QVERIFY(earlier_tasks_started());
            QCOMPARE(status(), kFirstStatus);
            QVERIFY(warnings().isEmpty());
        }
    }

    // $DIR stands for the folder of the dropped files.
    void drop_data() {
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QString>("watched"); // the script watched after the drop
        QTest::addColumn<QStringList>("reports");
        QTest::addColumn<QString>("status");  // when the handler has returned
        QTest::addColumn<QString>("playing"); // the file the switch ends on; none when empty
        const QString watching = QStringLiteral("Currently watching: $DIR/");
        QTest::newRow("a script") << QStringList{"script:effect.js"} << "effect.js" << QStringList()
                                  << watching + "effect.js"
                                  << "";
        QTest::newRow("a video") << QStringList{"video:clip.mp4"} << "" << QStringList()
                                 << kFirstStatus << "clip.mp4";
        QTest::newRow("an image") << QStringList{"png:still.png"} << "" << QStringList()
                                  << kFirstStatus << "still.png";
        QTest::newRow("a GIF") << QStringList{"gif:anim.gif"} << "" << QStringList() << kFirstStatus
                               << "anim.gif";
        // Both switches start in drop order; the later selection wins.
        QTest::newRow("a video and an image") << QStringList{"video:clip.mp4", "png:still.png"}
                                              << "" << QStringList() << kFirstStatus << "still.png";
        QTest::newRow("a PDF") << QStringList{"pdf:doc.pdf"} << ""
                               << QStringList{"Unknown file format: $DIR/doc.pdf"}
                               << "Unknown file format: $DIR/doc.pdf"
                               << "";
        QTest::newRow("an empty script")
            << QStringList{"empty:empty.js"} << "" << QStringList{"Unknown file: $DIR/empty.js"}
            << "Unknown file: $DIR/empty.js"
            << "";
        QTest::newRow("a folder") << QStringList{"folder:scenes"} << ""
                                  << QStringList{"Unknown file: $DIR/scenes"}
                                  << "Unknown file: $DIR/scenes"
                                  << "";
        QTest::newRow("bytes nothing recognises")
            << QStringList{"noise:noise"} << "" << QStringList{"Unknown file: $DIR/noise"}
            << "Unknown file: $DIR/noise"
            << "";
        QTest::newRow("a remote URL") << QStringList{"url:https://example.org/clip.mp4"} << ""
                                      << QStringList{"Unknown file: "} << "Unknown file: "
                                      << "";
        // A file URL of another host once gave "//host/path", which reads as a local path.
        QTest::newRow("a file URL of another host")
            << QStringList{"url:file://elsewhere$DIR/effect.js"} << ""
            << QStringList{"Unknown file: "} << "Unknown file: "
            << "";
        QTest::newRow("a file URL of localhost")
            << QStringList{"url:file://localhost$DIR/effect.js", "script:effect.js"} << "effect.js"
            << QStringList() << watching + "effect.js"
            << "";
        QTest::newRow("a missing file, then a script")
            << QStringList{"missing:gone.mp4", "script:effect.js"} << "effect.js"
            << QStringList{"Unknown file: $DIR/gone.mp4"} << watching + "effect.js"
            << "";
        QTest::newRow("an unreadable script, then a script")
            << QStringList{"unreadable:secret.js", "script:effect.js"} << "effect.js"
            << QStringList{"Unknown file: $DIR/secret.js"} << watching + "effect.js"
            << "";
        QTest::newRow("a dangling link, then a script")
            << QStringList{"dangling:link.js", "script:effect.js"} << "effect.js"
            << QStringList{"Unknown file: $DIR/link.js"} << watching + "effect.js"
            << "";
        QTest::newRow("a script and a video")
            << QStringList{"script:effect.js", "video:clip.mp4"} << "effect.js" << QStringList()
            << watching + "effect.js"
            << "clip.mp4";
        QTest::newRow("two scripts") << QStringList{"script:first.js", "script:second.js"}
                                     << "second.js" << QStringList() << watching + "second.js"
                                     << "";
        QTest::newRow("reports do not stop the drop")
            << QStringList{"pdf:doc.pdf", "script:effect.js", "folder:scenes"} << "effect.js"
            << QStringList{"Unknown file format: $DIR/doc.pdf", "Unknown file: $DIR/scenes"}
            << "Unknown file: $DIR/scenes"
            << "";
    }
    void drop() {
        QFETCH(QStringList, items);
        QFETCH(QString, watched);
        QFETCH(QStringList, reports);
        QFETCH(QString, status);
        QFETCH(QString, playing);
        const QString dir = dropped("").chopped(1);
        for (QString &report : reports)
            report.replace("$DIR", dir);
        status.replace("$DIR", dir);

        QVERIFY(drop(items));
        // Watching switched within the handler; no source switch has begun yet.
        QCOMPARE(window()._file, watched.isEmpty() ? QString() : dropped(watched));
        QCOMPARE(this->status(), status);
        QVERIFY(window()._media_file.isEmpty());
        QVERIFY(tools->records().isEmpty());

        if (playing.isEmpty()) {
            QVERIFY(earlier_tasks_started());
            QVERIFY(window()._media_file.isEmpty());
            QVERIFY(!window()._pipeline.busy);
            QCOMPARE(this->status(), status);
        } else {
            const QString path = dropped(playing);
            QVERIFY2(spin_until([&] {
                         const auto enc = tools->running("pxenc");
                         return !window()._pipeline.busy &&
                                this->status() == "Now playing: " + playing && enc.size() == 1 &&
                                enc.front().args.contains(path) &&
                                tools->running("pxplay").size() == 1;
                     }),
                     qPrintable(running_summary()));
        }
        QCOMPARE(warnings(), reports);
    }

    // A watcher that cannot start ends the handling of the drop, reported on standard error;
    // the window carries on.
    void failed_watch_ends_the_drop() {
        // A folder that can be searched but not read: the script in it can be opened and
        // identified, the folder cannot be watched.
        const QString locked = dropped("locked");
        QVERIFY(QDir().mkpath(locked));
        const QUrl script = make("script:locked/effect.js");
        const QUrl video = make("video:clip.mp4");
        QVERIFY(QFile::setPermissions(locked, QFile::WriteOwner | QFile::ExeOwner));
        const auto unlock = [&] {
            QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        };
        auto unlock_at_exit = qScopeGuard(unlock);
        QMimeData data;
        data.setUrls({script, video});
        QVERIFY(drag_and_drop(data));
        unlock();
        QVERIFY2(log->text().contains("Unexpected failure in task 'dropEvent': Cannot watch "
                                      "directory '" +
                                      locked + "'"),
                 qPrintable(log->text()));
        QVERIFY(earlier_tasks_started());
        QVERIFY(window()._media_file.isEmpty());
        QVERIFY(tools->records().isEmpty());

        QMimeData again;
        again.setUrls({script});
        QVERIFY(drag_and_drop(again));
        QCOMPARE(status(), "Currently watching: " + script.toLocalFile());
    }
};

QTEST_MAIN(TestDrop)
#include "test_drop.moc"
