/*
 * Sends standard error into a file in a temporary directory for as long as the object lives. The
 * original descriptor 2 is kept as a duplicate. text() rereads the whole file each time, and
 * wait_for polls it. The destructor restores descriptor 2 and writes the captured text to it.
 */
#include "tests/support/stderr_capture.h"

#include "tests/support/wait.h"

#include <QFile>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace pxtest {

StderrCapture::StderrCapture() : path_(dir_.filePath(QStringLiteral("stderr"))) {
    // Flushes text still buffered in stdio so that it goes to the real stderr, not the capture.
    std::fflush(stderr);
    saved_ = ::dup(2);
    const int fd = ::open(QFile::encodeName(path_).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    ::dup2(fd, 2);
    ::close(fd);
}

StderrCapture::~StderrCapture() {
    // Pushes pending stdio output into the file first, so the replay below includes it.
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    const QByteArray captured = text().toUtf8();
    std::fwrite(captured.constData(), 1, size_t(captured.size()), stderr);
}

QString StderrCapture::text() const {
    std::fflush(stderr);
    QFile f(path_);
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
}

} // namespace pxtest

namespace pxtest {

bool StderrCapture::wait_for(const QString &needle, int count, int timeout_ms) const {
    return spin_until([&] { return text().count(needle) >= count; }, timeout_ms);
}

} // namespace pxtest
