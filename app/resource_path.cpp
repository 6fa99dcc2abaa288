/*
 * Finds the installed resource directory once, from the executable's resolved path, and joins
 * relative paths onto it. resource_directory keeps the result of the search in a function-local
 * static, and get_resource_path passes that result to resolve_resource_path.
 */
#include "app/resource_path.h"

#include <QDir>
#include <QFileInfo>

namespace px {

namespace {
std::optional<QString> find_resource_directory() {
    // /proc/self/exe names the executable wherever it was started from.
    const QFileInfo exe(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget());
    const QDir bin = exe.absoluteDir();
    // An executable counts as installed only if it sits in a directory named bin; any other
    // location gives no directory.
    if (bin.dirName() != QLatin1String("bin"))
        return std::nullopt;
    const QString candidate =
        QDir::cleanPath(bin.absoluteFilePath(QStringLiteral("../lib/pxdavurezida")));
    if (!QFileInfo(candidate).isDir())
        return std::nullopt;
    return candidate;
}
} // namespace

const std::optional<QString> &resource_directory() {
    static const std::optional<QString> directory = find_resource_directory();
    return directory;
}

QString resolve_resource_path(const std::optional<QString> &directory,
                              const QString &relative_path) {
    if (!directory || relative_path.startsWith(QLatin1Char('/')))
        return relative_path;
    QString base = *directory;
    // Trailing slashes are trimmed but a lone root is kept: "/opt/x//" with "a" gives "/opt/x/a",
    // and "/" with "a" gives "/a".
    while (base.endsWith(QLatin1Char('/')) && base.size() > 1)
        base.chop(1);
    if (base == QLatin1String("/"))
        return base + relative_path;
    return base + QLatin1Char('/') + relative_path;
}

} // namespace px

QString get_resource_path(const QString &relative_path) {
    return px::resolve_resource_path(px::resource_directory(), relative_path);
}
