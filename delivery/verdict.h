#pragma once
// What a request from the player says about the last script it ran.

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

#include <zmq.hpp>

namespace px {

// The title of the result report a request carries: none for an empty request or one that
// begins with "PING", "OK" for one that begins with "OK", "FAIL" for anything else.
std::optional<QString> verdict_title(const QString &request);

// A request's text: its frames joined, decoded as UTF-8 with invalid bytes replaced.
QString request_text(const std::vector<zmq::message_t> &frames);

} // namespace px
