// The window's widgets and the file chooser.

#include "app/pxqtapp.h"
#include "ui/async_file_dialog.h"

#include <QCoroSignal>
#include <QPushButton>
#include <QStatusBar>
#include <QVBoxLayout>

void PXQtApp::_setupUI() {
    auto *layout = new QVBoxLayout;
    statusbar = new QStatusBar(this);
    statusbar->showMessage(QStringLiteral("PixRot Davurezida"));
    layout->addWidget(statusbar);

    // Creates each button as a child of the window, wires its click to the given slot and appends
    // it to the layout, so call order is the order on screen.
    const auto add_button = [&](QPushButton *&field, const QString &text, void (PXQtApp::*slot)()) {
        field = new QPushButton(text, this);
        connect(field, &QPushButton::clicked, this, slot);
        layout->addWidget(field);
    };
    add_button(chooseFileButton, QStringLiteral("Choose a script to monitor"),
               &PXQtApp::chooseFile);
    add_button(runBtserver, QStringLiteral("Run as RTMP server"), &PXQtApp::runRTMP);
    add_button(runBtloop, QStringLiteral("Run with video/image file"), &PXQtApp::runLoopFile);
    add_button(runBtwebcam, QStringLiteral("Run with webcam (Mac OS and Linux)"),
               &PXQtApp::runWebcam);
    add_button(restartPXBt, QStringLiteral("Restart pixrot"), &PXQtApp::restart_pixrot_cb);

    // The layout takes ownership of the status bar and buttons as it is installed on the window.
    setLayout(layout);
    setWindowTitle(QStringLiteral("Pixrot davurezida"));
    setGeometry(300, 300, 400, 300);
    setAcceptDrops(true);
}

QCoro::Task<QString> PXQtApp::openFileDialog(QString title, QString filter) {
    // The chooser belongs to the coroutine frame, so the dialog is destroyed once the awaited path
    // is returned.
    auto chooser = std::make_unique<AsyncFileDialog>(title, filter);
    chooser->open();
    // The outcome can only come from a later loop iteration, after the subscription.
    const QString path = co_await qCoro(chooser.get(), &AsyncFileDialog::file_chosen);
    co_return path;
}
