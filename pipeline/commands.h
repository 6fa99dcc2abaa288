#pragma once
// The argument vectors of the two tools.

#include <QStringList>

// The player's argument vector, composed once at start-up from the resource directory.
const QStringList &PXPLAY_CMD();
