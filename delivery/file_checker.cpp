/*
 * Receives directory events on the watcher's thread and turns saves of the watched script into
 * code pushes on the GUI thread. dispatch() looks the event kind up in _method_map and posts a
 * call to _context. That call starts on_created or on_modified as a task that holds a shared_ptr
 * to the checker. Both handlers go through _send_if_is_watched_file, which filters by base name
 * and calls the app's send_code(). An overflow is re-dispatched as a modification of the script,
 * and an unwatched directory is only logged.
 */
#include "delivery/file_checker.h"

#include "app/logging.h"
#include "app/pxqtapp.h"
#include "delivery/script_file.h"

FileChecker::FileChecker(QString filename, PXQtApp *app, px::EventLoop &loop)
    : filename(std::move(filename)), _app(app),
      _loop(loop), _method_map{{QLatin1String(px::DirEvent::kCreated), &FileChecker::on_created},
                               {QLatin1String(px::DirEvent::kModified), &FileChecker::on_modified}},
      _context(std::make_unique<QObject>()) {}

void FileChecker::dispatch(const px::DirEvent &event) {
    const auto found = _method_map.find(event.kind);
    if (found != _method_map.end()) {
        const Method method = found->second;
        // The posted call is a loop iteration of its own: the task starts right there.
        px::EventLoop::call_soon_threadsafe(_context.get(), [this, method, event] {
            // The task owns a shared_ptr to the checker, so the checker lives while the handler
            // runs even after the app has dropped its own reference.
            px::spawn_now(QStringLiteral("on_") + event.kind,
                          [self = shared_from_this(), method, event] {
                              return (self.get()->*method)(event);
                          });
        });
        return;
    }
    if (event.kind == QLatin1String(px::DirEvent::kOverflow)) {
        // A save may be among the lost events: treat it as a save of the script, so that a
        // pending request is answered with the newest text rather than left waiting.
        const QString script = event.src_path.endsWith(QLatin1Char('/'))
                                   ? event.src_path + filename
                                   : event.src_path + QLatin1Char('/') + filename;
        px::EventLoop::call_soon_threadsafe(_context.get(), [this, event] {
            wdlogger.warning(QStringLiteral("Too many changes in '%1' at once, some went "
                                            "unnoticed; sending the script again")
                                 .arg(event.src_path));
        });
        // Example: src_path "/home/u/proj" and filename "a.js" give "/home/u/proj/a.js". The
        // re-dispatch takes the modified path and passes the base-name check.
        dispatch(px::DirEvent{QLatin1String(px::DirEvent::kModified), script});
    } else if (event.kind == QLatin1String(px::DirEvent::kUnwatched)) {
        px::EventLoop::call_soon_threadsafe(_context.get(), [event] {
            wdlogger.warning(QStringLiteral("Stopped watching '%1': the directory is gone; "
                                            "choose the script again")
                                 .arg(event.src_path));
        });
    }
}

QCoro::Task<> FileChecker::on_created(px::DirEvent event) {
    co_await _send_if_is_watched_file(std::move(event));
}

QCoro::Task<> FileChecker::on_modified(px::DirEvent event) {
    co_await _send_if_is_watched_file(std::move(event));
}

QCoro::Task<> FileChecker::_send_if_is_watched_file(px::DirEvent event) {
    // Events for any other file in the directory end here without effect.
    if (px::script_base_name(event.src_path) != filename)
        co_return;
    // _app is a QPointer, so it reads null once the app object has been destroyed.
    if (!_app)
        throw px::Cancelled("the window is gone");
    wdlogger.info(QStringLiteral("File '%1' was modified, sending new code").arg(event.src_path));
    co_await _app->send_code();
}
