#pragma once
// The controller constructed in this process, on the test's application object.

#include "app/pxqtapp.h"
#include "platform/event_loop.h"

#include <QApplication>

#include <memory>

namespace pxtest {

struct InProcessApp {
    InProcessApp()
        : loop_(std::make_unique<px::EventLoop>(*qApp)),
          window(std::make_unique<PXQtApp>(*qobject_cast<QApplication *>(qApp), *loop_)),
          loop(*loop_) {}
    ~InProcessApp() {
        window.reset();
        loop_.reset();
        // Tasks still queued for their first step now see their loop gone and end.
        QCoreApplication::sendPostedEvents();
    }
    std::unique_ptr<px::EventLoop> loop_;
    std::unique_ptr<PXQtApp> window;
    px::EventLoop &loop;
};

} // namespace pxtest
