#pragma once
// The argument vectors of the two tools.

#include <QString>
#include <QStringList>

#include <optional>

// The player's argument vector, composed once at start-up from the resource directory.
const QStringList &PXPLAY_CMD();

namespace px {

// What the transcoder reads: the controller's selection when a start begins.
struct Selection {
    QString media_file;                     // wins when not empty
    std::optional<QString> media_file_type; // "img" or "vid"
    bool webcam = false;
    bool operator==(const Selection &) const = default;
};

struct TranscoderStart {
    QStringList argv;
    QString status; // shown and logged once both tools run
};

// The transcoder's vector and status message for `selection` on the system whose kernel is
// named `system_name` ("Darwin", "Linux", ...). Every path is one token, whatever it holds.
TranscoderStart pxenc_command(const Selection &selection, const QString &system_name);

// The kernel's name, as uname reports it.
QString system_name();

} // namespace px
