#pragma once
// Hands the watcher's events to the GUI thread and pushes the script when it was saved.

#include "platform/dir_watcher.h"
#include "platform/event_loop.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <map>
#include <memory>

class PXQtApp;

// Held by a shared_ptr: the tasks it starts keep it alive until they end.
class FileChecker : public std::enable_shared_from_this<FileChecker> {
  public:
    using Method = QCoro::Task<> (FileChecker::*)(px::DirEvent);

    FileChecker(QString filename, PXQtApp *app, px::EventLoop &loop);

    // On the watcher's thread: starts the handler of a created or modified event as a task on
    // the GUI thread, and drops every other kind. Reads only fields that never change.
    void dispatch(const px::DirEvent &event);

    QCoro::Task<> on_created(px::DirEvent event);
    QCoro::Task<> on_modified(px::DirEvent event);
    QCoro::Task<> _send_if_is_watched_file(px::DirEvent event);

    const QString filename; // base name of the watched script
    const QPointer<PXQtApp> _app;
    px::EventLoop &_loop;
    const std::map<QString, Method> _method_map;

  private:
    // Calls posted from the watcher's thread are delivered to this object, on the GUI thread;
    // those still queued when the checker goes are dropped with it.
    const std::unique_ptr<QObject> _context;
};
