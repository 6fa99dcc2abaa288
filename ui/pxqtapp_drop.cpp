// Files dropped on the window.

#include "app/pxqtapp.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>

void PXQtApp::dragEnterEvent(QDragEnterEvent *event) {
    if (event->mimeData()->hasUrls())
        event->accept();
    else
        event->ignore();
}

void PXQtApp::dropEvent(QDropEvent *) {}
