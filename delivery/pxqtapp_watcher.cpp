// The watched script.

#include "app/pxqtapp.h"

void PXQtApp::chooseFile() {}

void PXQtApp::_watch_file(const QString &path) {
    _file = path;
}

void PXQtApp::watchdog_start() {}

QCoro::Task<> PXQtApp::send_code() {
    co_return;
}
