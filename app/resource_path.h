#pragma once
// Where the tools and scripts that the application starts are found.

#include <QString>

#include <optional>

namespace px {

// The resource directory of an installed application: P/lib/pxdavurezida beside the executable
// P/bin/pxdavurezida. A run from anywhere else (a build tree) has none. Found once, from the
// executable's own location.
const std::optional<QString> &resource_directory();

// Joins `relative_path` to `directory` with exactly one "/", without normalising; an absolute
// path, or no directory, gives `relative_path` unchanged.
QString resolve_resource_path(const std::optional<QString> &directory,
                              const QString &relative_path);

} // namespace px

// `relative_path` resolved against the resource directory, or unchanged (and so relative to the
// working directory) when there is none. Touches no file.
QString get_resource_path(const QString &relative_path);
