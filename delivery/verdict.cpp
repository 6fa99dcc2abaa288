/*
 * Reads a player's request as text and decides which result report, if any, it raises.
 */
#include "delivery/verdict.h"

namespace px {

std::optional<QString> verdict_title(const QString &request) {
    // An empty or PING request only asks for code and raises no report.
    if (request.isEmpty() || request.startsWith(QLatin1String("PING")))
        return std::nullopt;
    if (request.startsWith(QLatin1String("OK")))
        return QStringLiteral("OK");
    return QStringLiteral("FAIL");
}

QString request_text(const std::vector<zmq::message_t> &frames) {
    QByteArray bytes;
    for (const auto &frame : frames)
        bytes.append(static_cast<const char *>(frame.data()), int(frame.size()));
    return QString::fromUtf8(bytes);
}

} // namespace px
