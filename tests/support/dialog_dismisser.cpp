/*
 * Reports and closes modal message boxes in a child process. Arming waits until the application
 * object exists, so the timer can be parented to it. Every 20 ms the timer looks for an active
 * modal QMessageBox and prints its title, text, parent, button count and icon. It also prints
 * whether any visible top-level window carries the main window's title, then clicks OK.
 */
#include "tests/support/dialog_dismisser.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>

namespace pxtest {

namespace {
void report_and_dismiss() {
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box)
        return;
    bool main_window_visible = false;
    for (QWidget *w : QApplication::topLevelWidgets())
        main_window_visible |=
            w->isVisible() && w->windowTitle() == QLatin1String("Pixrot davurezida");
    std::printf("dialog title=%s\ndialog text=%s\ndialog parent=%s\ndialog buttons=%d\n"
                "dialog icon=%d\nmain window visible=%d\n",
                qPrintable(box->windowTitle()), qPrintable(box->text()),
                box->parentWidget() ? "yes" : "none", int(box->buttons().size()), int(box->icon()),
                int(main_window_visible));
    // Flushed before the click, so the reading process gets every line even if closing the box
    // ends the program.
    std::fflush(stdout);
    box->button(QMessageBox::Ok)->click();
}

void arm() {
    // Test-only polling: the box runs its own nested loop, which this timer joins.
    auto *timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, report_and_dismiss);
    timer->start(20);
}
} // namespace

void dismiss_dialogs_when_shown() {
    qAddPreRoutine(arm);
}

} // namespace pxtest
