/*
 * Wraps a parentless file dialog that the object owns, so a caller can await one signal for the
 * choice, with an empty path standing for a dismissed dialog.
 */
#include "ui/async_file_dialog.h"

#include <QFileDialog>

AsyncFileDialog::AsyncFileDialog(const QString &title, const QString &filters)
    : dialog(std::make_unique<QFileDialog>(nullptr, title)) {
    dialog->setNameFilter(filters);
}

AsyncFileDialog::~AsyncFileDialog() = default;

void AsyncFileDialog::open() {
    dialog->setFileMode(QFileDialog::ExistingFile);
    connect(dialog.get(), &QFileDialog::fileSelected, this, &AsyncFileDialog::file_chosen);
    // A dismissal emits an empty path, so each way the dialog ends yields exactly one file_chosen.
    connect(dialog.get(), &QDialog::rejected, this, [this] { emit file_chosen(QString()); });
    dialog->open();
}
