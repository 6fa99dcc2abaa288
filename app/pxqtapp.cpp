#include "app/pxqtapp.h"

#include <QApplication>
#include <QCloseEvent>

PXQtApp::PXQtApp(QApplication &, px::EventLoop &loop) : QWidget(nullptr), _loop(loop) {
    _endpoints = zmq_create_sockets();
    for (const auto &endpoint : _endpoints)
        _should_send_code[endpoint.get()] = false;
    _loop.create_task(QStringLiteral("osc_start_server"), [this] { return osc_start_server(); });
    _loop.create_task(QStringLiteral("zmq_start"), [this] { return zmq_start(); });
    _setupUI();
}

// Closing has stopped the pipeline already; anything still running cannot be waited for here.
// Tasks that were started but have not taken their first step refer to this window: they are
// dropped.
PXQtApp::~PXQtApp() {
    _loop.drop_pending_tasks();
    _pipeline_end_now();
}

// The close waits for the pipeline to stop while the loop keeps running: the first request is
// refused, the stop is awaited in a task, and the window then closes itself for good.
void PXQtApp::closeEvent(QCloseEvent *event) {
    if (_close_accepted) {
        event->accept();
        return;
    }
    event->ignore();
    if (_closing)
        return;
    _closing = true;
    _loop.create_task(QStringLiteral("closeEvent"), [this]() -> QCoro::Task<> {
        co_await stop_pixrot();
        _close_accepted = true;
        close();
    });
}
