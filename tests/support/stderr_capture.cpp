#include "tests/support/stderr_capture.h"

#include <QFile>

#include <cstdio>
#include <unistd.h>

namespace pxtest {

StderrCapture::StderrCapture() {
    file_.open();
    std::fflush(stderr);
    saved_ = ::dup(2);
    ::dup2(file_.handle(), 2);
}

StderrCapture::~StderrCapture() {
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
}

QString StderrCapture::text() const {
    QFile f(file_.fileName());
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
}

} // namespace pxtest
