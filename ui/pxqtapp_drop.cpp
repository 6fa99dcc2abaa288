// Files dropped on the window: scripts are watched, videos and images played, anything else
// reported.

#include "app/logging.h"
#include "app/pxqtapp.h"
#include "platform/file_type.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QStatusBar>
#include <QUrl>

namespace {

// The local path a URL names, or an empty path when it names no file of this machine: another
// scheme, or a file URL with a host other than this one (whose "//host/path" form would read
// as a local path here).
QString local_path(QUrl url) {
    if (!url.isLocalFile())
        return QString();
    if (url.host() == QLatin1String("localhost"))
        url.setHost(QString());
    if (!url.host().isEmpty())
        return QString();
    return url.toLocalFile();
}

} // namespace

void PXQtApp::dragEnterEvent(QDragEnterEvent *event) {
    if (event->mimeData()->hasUrls())
        event->accept();
    else
        event->ignore();
}

// Each file is handled in drop order; a report about one does not stop the others. Media
// files only start their source switch here: it runs after this handler has returned.
void PXQtApp::dropEvent(QDropEvent *event) {
    const auto report = [this](const QString &message) {
        applogger.warning(message);
        statusbar->showMessage(message);
    };
    QStringList paths;
    for (const QUrl &url : event->mimeData()->urls())
        paths << local_path(url);
    try {
        for (const QString &path : paths) {
            QStringList types;
            try {
                types = px::identify_file_type(path);
            } catch (const px::FileTypeError &e) {
                applogger.debug(QString::fromUtf8(e.what()));
            }
            if (types.isEmpty()) {
                report(QStringLiteral("Unknown file: ") + path);
                continue;
            }
            const QString &best = types.constFirst();
            if (best.endsWith(QLatin1String("javascript")))
                _watch_file(path);
            else if (best.startsWith(QLatin1String("video")) ||
                     best.startsWith(QLatin1String("image")))
                _loop.create_task(QStringLiteral("_loopWithFile"),
                                  [this, path] { return _loopWithFile(path); });
            else
                report(QStringLiteral("Unknown file format: ") + path);
        }
    } catch (...) {
        // A watcher that cannot start ends the handling of this drop; nothing may escape a
        // toolkit event handler.
        px::report_task_failure(QStringLiteral("dropEvent"), std::current_exception());
    }
}
