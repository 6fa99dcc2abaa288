#pragma once

#include <QString>

namespace px {

// Shows the modal critical box (no parent window) with `message`, and once it is dismissed
// ends the process at once with exit status 1: no close handling, no further log line.
[[noreturn]] void fatal_startup_failure(const QString &message);

} // namespace px
