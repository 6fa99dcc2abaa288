#include "platform/file_type.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>

namespace px {

namespace {

const QString kPlainText = QStringLiteral("text/plain");
const QString kUnknownBinary = QStringLiteral("application/octet-stream");

QByteArray read_probe(const QString &path) {
    if (path.isEmpty())
        throw FileTypeError("no file named");
    const QFileInfo info(path);
    if (!info.exists())
        throw FileTypeError(QStringLiteral("%1: no such file").arg(path).toStdString());
    if (info.isDir())
        throw FileTypeError(QStringLiteral("%1: is a directory").arg(path).toStdString());
    // A FIFO or a device could block the window on open or read, and has no type of its own.
    if (!info.isFile())
        throw FileTypeError(QStringLiteral("%1: not a regular file").arg(path).toStdString());
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw FileTypeError(QStringLiteral("%1: %2").arg(path, file.errorString()).toStdString());
    const QByteArray probe = file.read(kFileTypeProbeSize);
    if (file.error() != QFileDevice::NoError)
        throw FileTypeError(QStringLiteral("%1: %2").arg(path, file.errorString()).toStdString());
    if (probe.isEmpty())
        throw FileTypeError(QStringLiteral("%1: the file is empty").arg(path).toStdString());
    return probe;
}

} // namespace

QStringList identify_file_type(const QString &path) {
    const QByteArray probe = read_probe(path);
    const QMimeDatabase db;
    const QMimeType by_content = db.mimeTypeForData(probe);
    QStringList by_name;
    for (const QMimeType &type : db.mimeTypesForFileName(QFileInfo(path).fileName()))
        if (type.name() != kUnknownBinary)
            by_name.append(type.name());

    // Text carries no signature: what is found in it is only a guess from its words (a script
    // that starts with "function" reads as MATLAB, one that starts with "//" as C), so the name
    // goes first. Binary content that nothing recognises says nothing at all.
    const bool textual = by_content.inherits(kPlainText);
    const bool signature = !textual && by_content.name() != kUnknownBinary;
    QStringList candidates;
    const auto add = [&](const QString &name) {
        if (!candidates.contains(name))
            candidates.append(name);
    };
    if (signature)
        add(by_content.name());
    for (const QString &name : by_name)
        add(name);
    if (textual)
        add(by_content.name());
    return candidates;
}

} // namespace px
