#pragma once
// Collects what this process writes to standard error while it lives, and copies it to the
// real standard error at the end, so that a failing test still shows it.

#include <QString>
#include <QTemporaryDir>

namespace pxtest {

class StderrCapture {
  public:
    StderrCapture();
    ~StderrCapture();
    QString text() const;
    // Waits until the captured text holds `needle` `count` times.
    bool wait_for(const QString &needle, int count = 1, int timeout_ms = 10000) const;

  private:
    QTemporaryDir dir_;
    QString path_;
    int saved_ = -1;
};

} // namespace pxtest
