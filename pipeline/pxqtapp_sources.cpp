// Choosing the transcoder's source.

#include "app/logging.h"
#include "app/pxqtapp.h"
#include "platform/file_type.h"

#include <QStatusBar>

void PXQtApp::runRTMP() {
    _loop.create_task(QStringLiteral("runRTMP"), [this] { return _run_rtmp(); });
}

QCoro::Task<> PXQtApp::_run_rtmp() {
    _media_file.clear();
    _webcam = false;
    co_await run();
}

void PXQtApp::runWebcam() {
    _loop.create_task(QStringLiteral("runWebcam"), [this] { return _run_webcam(); });
}

QCoro::Task<> PXQtApp::_run_webcam() {
    _media_file.clear();
    _webcam = true;
    co_await run();
}

void PXQtApp::runLoopFile() {
    _loop.create_task(QStringLiteral("runLoopFile"), [this]() -> QCoro::Task<> {
        const QString path = co_await openFileDialog(QStringLiteral("Choose a file"),
                                                     QStringLiteral("All files (*)"));
        if (!path.isEmpty())
            co_await _loopWithFile(path);
    });
}

// A refused file leaves the selection exactly as it was, so that no later start runs a
// transcoder without input; a running pipeline goes on with its source.
QCoro::Task<> PXQtApp::_loopWithFile(QString path) {
    std::optional<QString> kind;
    try {
        const QStringList candidates = px::identify_file_type(path);
        if (!candidates.isEmpty()) {
            if (candidates.front().startsWith(QLatin1String("image")))
                kind = QStringLiteral("img");
            else if (candidates.front().startsWith(QLatin1String("video")))
                kind = QStringLiteral("vid");
        }
    } catch (const std::exception &) {
        // Refused below like any file that is neither image nor video.
    }
    if (!kind) {
        const QString message = QStringLiteral("Failed to open file ") + path +
                                QStringLiteral(", is it an image/video ?");
        applogger.warning(message);
        statusbar->showMessage(message);
        co_return;
    }
    _webcam = false;
    _media_file = path;
    _media_file_type = kind;
    co_await run();
}

QCoro::Task<> PXQtApp::run() {
    co_await restart_pixrot();
}
