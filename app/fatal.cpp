/*
 * Shows a start-up failure modally, then ends the process.
 */
#include "app/fatal.h"

#include <QMessageBox>

#include <cstdio>
#include <cstdlib>

namespace px {

void fatal_startup_failure(const QString &message) {
    QMessageBox::critical(nullptr, QStringLiteral("PixRot-Davurezida Error"), message);
    // _Exit runs no stdio cleanup, so both streams are flushed here first.
    std::fflush(stderr);
    std::fflush(stdout);
    std::_Exit(1);
}

} // namespace px
