#pragma once
// The watched script on disk: where it lies and its text as the player receives it.

#include <QByteArray>
#include <QString>

namespace px {

// The directory that holds `path`: everything before its last "/", "/" for a file in the root
// directory, and "./" for a bare name.
QString script_directory(const QString &path);

// The part of `path` after its last "/".
QString script_base_name(const QString &path);

// The whole file as UTF-8 text with CR LF and lone CR turned into LF; a byte-order mark stays.
// Throws std::runtime_error, naming the path, when the file cannot be read or is not valid
// UTF-8.
QByteArray read_script(const QString &path);

} // namespace px
