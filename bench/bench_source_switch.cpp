// Source switch: from the click to the new pair of children running, with the fixture in place
// of both tools (it ends at once on SIGTERM). Prints the median and spread of the switch time.

#include "app/pxqtapp.h"
#include "platform/event_loop.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kSwitches = 60;

// Processes events until `done` holds; blocks in the loop between events, so the figure is not
// rounded up to a polling interval.
template <typename F> bool run_until(F done, int timeout_ms = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeout_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

void make_tool_dir(const QTemporaryDir &dir) {
    QDir(dir.path()).mkpath(QStringLiteral("bin"));
    QDir(dir.path()).mkpath(QStringLiteral("scripts"));
    QFile::link(QStringLiteral(PX_FIXTURE_PATH), dir.filePath(QStringLiteral("bin/pxenc")));
    QFile::link(QStringLiteral(PX_FIXTURE_PATH), dir.filePath(QStringLiteral("bin/pxplay")));
}

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    QTemporaryDir dir;
    make_tool_dir(dir);
    QDir::setCurrent(dir.path());
    px::EventLoop loop(qapp);
    PXQtApp app(qapp, loop);

    const QString rtmp = QStringLiteral("Stream with RTMP via rtmp://127.0.0.1:5550/live ...");
    const QString webcam = QStringLiteral("Now in webcam mode");
    const auto running = [&](const QString &message) {
        return !app._pipeline.busy && app.statusbar->currentMessage() == message && app._pxplay &&
               app._pxplay->exists();
    };
    app.runBtserver->click();
    if (!run_until([&] { return running(rtmp); })) {
        std::fprintf(stderr, "the first pipeline did not start\n");
        return 1;
    }

    std::vector<double> ms;
    for (int i = 0; i < kSwitches; ++i) {
        const bool to_webcam = i % 2 == 0;
        QPushButton *button = to_webcam ? app.runBtwebcam : app.runBtserver;
        QElapsedTimer timer;
        timer.start();
        button->click();
        if (!run_until([&] { return running(to_webcam ? webcam : rtmp); })) {
            std::fprintf(stderr, "switch %d did not complete\n", i);
            return 1;
        }
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
    }

    bool stopped = false;
    px::spawn(QStringLiteral("stop"), [&]() -> QCoro::Task<> {
        co_await app.stop_pixrot();
        stopped = true;
    });
    run_until([&] { return stopped; });

    std::sort(ms.begin(), ms.end());
    std::printf("source switch, click to new pair running (%d switches): median %.2f ms, "
                "p90 %.2f ms, min %.2f ms, max %.2f ms (target: median under 15 ms)\n",
                kSwitches, ms[ms.size() / 2], ms[ms.size() * 9 / 10], ms.front(), ms.back());
    return 0;
}
