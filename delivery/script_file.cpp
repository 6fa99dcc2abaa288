/*
 * Reads the watched script as text for the player and splits its path for the watcher.
 * read_script() reads the whole regular file, rejects anything that is not strict UTF-8 and
 * rewrites line ends to LF. Each failure throws std::runtime_error naming the path.
 */
#include "delivery/script_file.h"
#include "platform/unique_fd.h"

#include <QFile>

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace px {

namespace {

[[noreturn]] void fail(const QString &message) {
    throw std::runtime_error(message.toStdString());
}

[[noreturn]] void cannot_read(const QString &path, const QString &why) {
    fail(QStringLiteral("Cannot read the script '%1': %2").arg(path, why));
}

[[noreturn]] void cannot_read(const QString &path, int error) {
    cannot_read(path, QString::fromStdString(std::generic_category().message(error)));
}

QByteArray read_file(const QString &path) {
    // Not blocking: a pipe given the script's name must not hold up the loop.
    const px::UniqueFd fd(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    // errno here comes from open when the descriptor is invalid, else from fstat.
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0)
        cannot_read(path, errno);
    if (S_ISDIR(info.st_mode))
        cannot_read(path, EISDIR);
    // FIFOs and devices stop here, before any read; O_NONBLOCK already kept the open itself from
    // waiting for a FIFO writer.
    if (!S_ISREG(info.st_mode))
        cannot_read(path, QStringLiteral("not a regular file"));
    // The buffer is sized from st_size. Each time it fills, it gains 4096 bytes, and a file that
    // shrank is cut back at the end. Example: with st_size 10, ten bytes are read, the full buffer
    // grows to 4106, the next read returns 0, and truncate keeps 10.
    QByteArray bytes(int(info.st_size), Qt::Uninitialized);
    int size = 0;
    for (;;) {
        if (size == bytes.size())
            bytes.resize(size + 4096); // it has grown since
        const ssize_t n = ::read(fd.get(), bytes.data() + size, size_t(bytes.size() - size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            cannot_read(path, errno);
        if (n == 0)
            break;
        size += int(n);
    }
    bytes.truncate(size);
    return bytes;
}

// Strict: overlong forms, surrogates, code points beyond U+10FFFF and a sequence cut off at the
// end are all invalid.
bool is_utf8(const QByteArray &text) {
    const auto *s = reinterpret_cast<const unsigned char *>(text.constData());
    const size_t n = size_t(text.size());
    for (size_t i = 0; i < n;) {
        const unsigned char lead = s[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        size_t length;
        uint32_t cp, least;
        // Lead bytes 110xxxxx, 1110xxxx and 11110xxx start sequences of 2, 3 and 4 bytes; a
        // continuation byte, or 0xF8 and above, is invalid as a lead. least is the smallest code
        // point each length may carry.
        if ((lead & 0xE0) == 0xC0) {
            length = 2, cp = lead & 0x1F, least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, cp = lead & 0x0F, least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, cp = lead & 0x07, least = 0x10000;
        } else {
            return false;
        }
        if (n - i < length)
            return false;
        for (size_t k = 1; k < length; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Example: C0 80 decodes to 0, below 0x80, so it is overlong; F4 90 80 80 decodes to
        // 0x110000, which is beyond the range.
        if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

// Example: "a\r\nb\rc" becomes "a\nb\nc".
QByteArray with_lf_line_ends(const QByteArray &text) {
    if (!text.contains('\r'))
        return text;
    QByteArray out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out += text[i];
            continue;
        }
        out += '\n';
        if (i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
    }
    return out;
}

} // namespace

QString script_directory(const QString &path) {
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QStringLiteral("./");
    if (slash == 0)
        return QStringLiteral("/");
    return path.left(slash);
}

QString script_base_name(const QString &path) {
    // With no slash, lastIndexOf gives -1, so the whole path is returned.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QByteArray read_script(const QString &path) {
    const QByteArray bytes = read_file(path);
    if (!is_utf8(bytes))
        fail(QStringLiteral("The script '%1' is not valid UTF-8 text").arg(path));
    return with_lf_line_ends(bytes);
}

} // namespace px
