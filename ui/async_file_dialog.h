#pragma once
// A file dialog whose outcome arrives as one signal, without a nested event loop.

#include <QObject>
#include <QString>

#include <memory>

class QFileDialog;

class AsyncFileDialog : public QObject {
    Q_OBJECT
  public:
    AsyncFileDialog(const QString &title, const QString &filters);
    ~AsyncFileDialog() override;

    // Opens the dialog for one existing file and returns at once.
    void open();

    std::unique_ptr<QFileDialog> dialog;

  signals:
    // The chosen file's absolute path, or an empty text when the dialog was dismissed.
    void file_chosen(const QString &path);
};
