#include "pipeline/commands.h"

#include "app/resource_path.h"

const QStringList &PXPLAY_CMD() {
    static const QStringList cmd{get_resource_path(QStringLiteral("./bin/pxplay")),
                                 QStringLiteral("-hide_banner"),
                                 QStringLiteral("-loglevel"),
                                 QStringLiteral("error"),
                                 QStringLiteral("-i"),
                                 QStringLiteral("pipe:"),
                                 QStringLiteral("-s"),
                                 get_resource_path(QStringLiteral("scripts/davurezida.js"))};
    return cmd;
}
