// The OSC commands reaching the controller, with the application built in-process.

#include "app/pxqtapp.h"
#include "platform/event_loop.h"
#include "tests/osc_test_support.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <cstdlib>
#include <memory>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>

// fontconfig keeps a cache for the process's lifetime once the window has looked up a font.
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif

using pxtest::i32;
using pxtest::str;

class TestOscApp : public QObject {
    Q_OBJECT

    PXQtApp *app;
    std::unique_ptr<pxtest::OscClient> client;
    std::unique_ptr<pxtest::BridgeSubscriber> bridge;

public:
    explicit TestOscApp(PXQtApp &application) : app(&application) {}

private slots:
    void initTestCase() {
        app->show();
        QVERIFY(pxtest::spin_until([&] { return app->_osc_server != nullptr; }));
        client = std::make_unique<pxtest::OscClient>();
        bridge = std::make_unique<pxtest::BridgeSubscriber>();
        QVERIFY(bridge->sync(*client));
    }

    void cleanupTestCase() {
        bridge.reset();
        client.reset();
    }

    // The path is not examined: a video can be watched as if it were a script.
    void watch_hands_the_path_to_the_watcher_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("script") << "effect.js";
        QTest::newRow("video") << "clip.mp4";
        QTest::newRow("spaces and a comma") << "my effect, v2.js";
    }
    void watch_hands_the_path_to_the_watcher() {
        QFETCH(QString, name);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        QVERIFY(client->send("/watch", {str(path.toUtf8().constData()), i32(1)}));
        QVERIFY(pxtest::spin_until([&] { return app->_file == path; }));
    }

    void watch_without_a_string_path_changes_nothing() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("kept.js"));
        QVERIFY(client->send("/watch", {str(path.toUtf8().constData())}));
        QVERIFY(pxtest::spin_until([&] { return app->_file == path; }));
        QVERIFY(client->send("/watch", {i32(3)}));
        QVERIFY(client->send("/watch"));
        QVERIFY(bridge->sync(*client)); // handled in order: the two are behind us now
        QCOMPARE(app->_file, path);
    }
};

int main(int argc, char **argv) {
    QApplication application(argc, argv);
    px::EventLoop loop(application);
    // As in the program, the controller lives as long as the process.
    auto *window = new PXQtApp(application, loop);
    int status = 0;
    {
        TestOscApp test(*window);
        status = QTest::qExec(&test, argc, argv);
    }
    // Qt 5.15's offscreen platform leaks its screen objects when the application object goes,
    // so leaks are looked for while it still exists, and the process ends without its end.
#ifdef __SANITIZE_ADDRESS__
    __lsan_do_leak_check();
#endif
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}
#include "test_osc_app.moc"
