#pragma once
// The controller constructed in this process, on the test's application object.

#include "app/pxqtapp.h"
#include "platform/event_loop.h"
#include "tests/support/ports.h"

#include <QApplication>

#include <memory>
#include <stdexcept>

namespace pxtest {

// Throws, rather than leaving the test hanging in the fatal dialog, when a fixed port is taken.
inline bool require_fixed_ports_free() {
    if (!fixed_ports_free())
        throw std::runtime_error("a fixed port of the application is taken");
    return true;
}

struct InProcessApp {
    InProcessApp()
        : ports_free_(require_fixed_ports_free()), loop_(std::make_unique<px::EventLoop>(*qApp)),
          window(std::make_unique<PXQtApp>(*qobject_cast<QApplication *>(qApp), *loop_)),
          loop(*loop_) {}
    ~InProcessApp() {
        window.reset();
        loop_.reset();
        // Tasks still queued for their first step now see their loop gone and end.
        QCoreApplication::sendPostedEvents();
    }
    bool ports_free_;
    std::unique_ptr<px::EventLoop> loop_;
    std::unique_ptr<PXQtApp> window;
    px::EventLoop &loop;
};

} // namespace pxtest
