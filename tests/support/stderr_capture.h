#pragma once
// Collects what this process writes to standard error while it lives.

#include <QByteArray>
#include <QTemporaryFile>

namespace pxtest {

class StderrCapture {
  public:
    StderrCapture();
    ~StderrCapture(); // restores standard error
    QString text() const;

  private:
    QTemporaryFile file_;
    int saved_ = -1;
};

} // namespace pxtest
