// The watched script: choosing it and watching its directory.

#include "app/logging.h"
#include "app/pxqtapp.h"
#include "delivery/file_checker.h"
#include "delivery/script_file.h"

#include <QStatusBar>

void PXQtApp::chooseFile() {
    _loop.create_task(QStringLiteral("chooseFile"), [this]() -> QCoro::Task<> {
        const QString path = co_await openFileDialog(QStringLiteral("Choose a file"),
                                                     QStringLiteral("JavaScript Files (*.js)"));
        if (!path.isEmpty())
            _watch_file(path);
    });
}

void PXQtApp::_watch_file(const QString &path) {
    _file = path;
    watchdog_start();
}

// Throws when the directory cannot be watched; no watcher runs then.
void PXQtApp::watchdog_start() {
    const QString directory = px::script_directory(_file);
    if (_fs_observer) {
        wdlogger.debug(QStringLiteral("Stopping watchdog"));
        // Returns without waiting for the old thread, which ends by itself.
        _fs_observer.reset();
    }
    _fs_checker.reset();

    wdlogger.debug(QStringLiteral("Starting watchdog"));
    auto checker = std::make_shared<FileChecker>(px::script_base_name(_file), this, _loop);
    // The watcher is stopped before the checker goes, so the raw pointer never dangles.
    _fs_observer = px::DirWatcher::start(
        directory, [raw = checker.get()](const px::DirEvent &event) { raw->dispatch(event); });
    _fs_checker = std::move(checker);

    const QString message = QStringLiteral("Currently watching: ") + _file;
    wdlogger.info(message);
    statusbar->showMessage(message);
}
