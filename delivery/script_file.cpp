#include "delivery/script_file.h"

#include <QFile>
#include <QTextCodec>

#include <stdexcept>

namespace px {

namespace {

[[noreturn]] void fail(const QString &message) {
    throw std::runtime_error(message.toStdString());
}

// Strict: overlong forms, surrogates and a sequence cut off at the end all count as invalid.
bool is_utf8(const QByteArray &bytes) {
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    QTextCodec::codecForMib(106)->toUnicode(bytes.constData(), bytes.size(), &state);
    return state.invalidChars == 0 && state.remainingChars == 0;
}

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
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QByteArray read_script(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("Cannot read the script '%1': %2").arg(path, file.errorString()));
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        fail(QStringLiteral("Cannot read the script '%1': %2").arg(path, file.errorString()));
    if (!is_utf8(bytes))
        fail(QStringLiteral("The script '%1' is not valid UTF-8 text").arg(path));
    return with_lf_line_ends(bytes);
}

} // namespace px
