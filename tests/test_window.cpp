// The window: its widgets, the file chooser, and closing.

#include "tests/support/app_fixture.h"
#include "tests/support/wait.h"

#include <QFileDialog>
#include <QLayout>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

using pxtest::spin_until;

namespace {
// Visible file dialogs in the toolkit's order, which the tests do not rely on.
QList<QFileDialog *> open_dialogs() {
    QList<QFileDialog *> out;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<QFileDialog *>(w); d && d->isVisible())
            out << d;
    return out;
}
} // namespace

class TestWindow : public QObject {
    Q_OBJECT
  private slots:
    void widgets_order_texts_and_geometry() {
        pxtest::InProcessApp app;
        PXQtApp &w = *app.window;
        QCOMPARE(w.statusbar->currentMessage(), QStringLiteral("PixRot Davurezida"));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.windowTitle(), QStringLiteral("Pixrot davurezida"));
        // The window is top-level, so geometry is compared as set, 400 by 300 at (300, 300).
        QCOMPARE(w.geometry(), QRect(300, 300, 400, 300));
        QVERIFY(w.acceptDrops());
        QVERIFY(w.parentWidget() == nullptr);

        const QStringList texts{
            QStringLiteral("Choose a script to monitor"), QStringLiteral("Run as RTMP server"),
            QStringLiteral("Run with video/image file"),
            QStringLiteral("Run with webcam (Mac OS and Linux)"), QStringLiteral("Restart pixrot")};
        QLayout *layout = w.layout();
        // The status bar plus five buttons: six layout items, the status bar first.
        QCOMPARE(layout->count(), 1 + texts.size());
        QCOMPARE(layout->itemAt(0)->widget(), w.statusbar);
        QVERIFY(w.statusbar->geometry().top() < w.chooseFileButton->geometry().top());
        const QList<QPushButton *> fields{w.chooseFileButton, w.runBtserver, w.runBtloop,
                                          w.runBtwebcam, w.restartPXBt};
        for (int i = 0; i < texts.size(); ++i) {
            auto *button = qobject_cast<QPushButton *>(layout->itemAt(i + 1)->widget());
            QVERIFY(button);
            // The widget at each position must be the very field the window exposes, in the order
            // the buttons were added.
            QCOMPARE(button, fields[i]);
            QCOMPARE(button->text(), texts[i]);
        }
    }

    void status_messages_replace_each_other() {
        pxtest::InProcessApp app;
        app.window->statusbar->showMessage(QStringLiteral("first"));
        app.window->statusbar->showMessage(QStringLiteral("second"));
        QCOMPARE(app.window->statusbar->currentMessage(), QStringLiteral("second"));
    }

    // Two choosers open at once complete on their own; a cancelled one yields an empty path.
    void two_choosers_complete_on_their_own() {
        pxtest::InProcessApp app;
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("clip.mp4"));
        // An existing file is needed because the chooser accepts existing files only.
        QFile(file).open(QIODevice::WriteOnly);

        std::optional<QString> first, second;
        app.loop.create_task(QStringLiteral("first"), [&]() -> QCoro::Task<> {
            first = co_await app.window->openFileDialog(QStringLiteral("Choose a file"),
                                                        QStringLiteral("All files (*)"));
        });
        app.loop.create_task(QStringLiteral("second"), [&]() -> QCoro::Task<> {
            second = co_await app.window->openFileDialog(QStringLiteral("Choose a file"),
                                                         QStringLiteral("JavaScript Files (*.js)"));
        });
        QVERIFY(spin_until([] { return open_dialogs().size() == 2; }));
        const auto dialogs = open_dialogs();
        // Which dialog is which is told by its filter, since their order among top-level widgets
        // is not fixed.
        QFileDialog *all = dialogs[0]->nameFilters() == QStringList{QStringLiteral("All files (*)")}
                               ? dialogs[0]
                               : dialogs[1];
        QFileDialog *scripts = all == dialogs[0] ? dialogs[1] : dialogs[0];
        QCOMPARE(all->windowTitle(), QStringLiteral("Choose a file"));
        QCOMPARE(all->fileMode(), QFileDialog::ExistingFile);
        QCOMPARE(scripts->nameFilters(), QStringList{QStringLiteral("JavaScript Files (*.js)")});
        QVERIFY(all->parentWidget() == nullptr);

        scripts->reject();
        QVERIFY(spin_until([&] { return second.has_value(); }));
        QCOMPARE(*second, QString());
        // Rejecting one chooser completes only its own task; the other stays open and unset.
        QVERIFY(!first.has_value());

        all->setDirectory(dir.path());
        all->selectFile(file);
        // accept is protected on the file dialog but callable by name through the meta-object.
        QMetaObject::invokeMethod(all, "accept");
        QVERIFY(spin_until([&] { return first.has_value(); }));
        QCOMPARE(*first, file);
    }

    void closing_without_pipeline_goes_at_once() {
        pxtest::InProcessApp app;
        // Without this, closing the only window would quit the application the test still runs in.
        QApplication::setQuitOnLastWindowClosed(false);
        app.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(app.window.get()));
        app.window->close();
        QVERIFY(spin_until([&] { return !app.window->isVisible(); }));
    }
};

QTEST_MAIN(TestWindow)
#include "test_window.moc"
