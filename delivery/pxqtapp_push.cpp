// Pushing the script to every endpoint whose request is waiting.

#include "app/logging.h"
#include "app/pxqtapp.h"
#include "delivery/script_file.h"

#include <QStatusBar>

// Reads the script afresh; a failure to read it throws before anything is sent, so pending
// endpoints stay pending for the next save.
QCoro::Task<> PXQtApp::send_code() {
    wdlogger.info(QStringLiteral("Sending new code"));
    const QByteArray text = px::read_script(_file);
    for (const auto &endpoint : _endpoints) {
        bool &pending = _should_send_code[endpoint.get()];
        if (!pending)
            continue;
        statusbar->showMessage(QStringLiteral("Change detected, sending new code"));
        if (!endpoint->socket->send(text)) {
            // The reply is still owed: the next save tries again.
            wdlogger.warning(
                QStringLiteral("Could not send the code on the %1 socket").arg(endpoint->role));
            continue;
        }
        pending = false;
    }
    co_return;
}
