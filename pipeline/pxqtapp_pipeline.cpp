// The transcoder and player child processes.

#include "app/pxqtapp.h"

QCoro::Task<> PXQtApp::run_pixrot() {
    co_return;
}

void PXQtApp::restart_pixrot_cb() {
    _loop.create_task(QStringLiteral("restart_pixrot"), [this] { return restart_pixrot(); });
}

QCoro::Task<> PXQtApp::restart_pixrot() {
    co_await stop_pixrot();
    co_await run_pixrot();
}

// No pipeline is tracked yet: returns at once.
QCoro::Task<> PXQtApp::stop_pixrot() {
    co_return;
}
