// Choosing the transcoder's source.

#include "app/pxqtapp.h"

void PXQtApp::runRTMP() {
    _loop.create_task(QStringLiteral("runRTMP"), [this] { return _run_rtmp(); });
}

QCoro::Task<> PXQtApp::_run_rtmp() {
    co_return;
}

void PXQtApp::runWebcam() {
    _loop.create_task(QStringLiteral("runWebcam"), [this] { return _run_webcam(); });
}

QCoro::Task<> PXQtApp::_run_webcam() {
    co_return;
}

void PXQtApp::runLoopFile() {}

QCoro::Task<> PXQtApp::_loopWithFile(QString) {
    co_return;
}

QCoro::Task<> PXQtApp::run() {
    co_await restart_pixrot();
}
