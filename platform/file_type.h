#pragma once
// What kind of file a path names, from its content and, failing that, its name.

#include <QString>
#include <QStringList>

#include <stdexcept>

namespace px {

// The file could not be identified: missing, a directory or other non-regular file, not
// readable, or empty. The text says which, in plain words.
struct FileTypeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Bytes read from the start of a file to identify it; no more of the file is read.
inline constexpr int kFileTypeProbeSize = 16 * 1024;

// Candidate MIME types of the file at `path`, best first. A signature in the content comes
// first, followed by the types the file name suggests; when the content carries no signature
// (text of any kind, or binary that nothing recognises) the name's types come first, then the
// kind of text. Empty when nothing matches. Throws FileTypeError.
QStringList identify_file_type(const QString &path);

} // namespace px
