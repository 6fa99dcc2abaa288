#include "app/logging.h"

#include <QDateTime>

#include <cstdio>

const px::Logger applogger{QStringLiteral("pxdavurezida")};
const px::Logger zmqlogger{QStringLiteral("pxdavurezida.ZMQ")};
const px::Logger osclogger{QStringLiteral("pxdavurezida.OSC")};
const px::Logger wdlogger{QStringLiteral("pxdavurezida.watchdog")};

namespace px {

QByteArray format_record(const QString &channel, const char *level, const QString &message) {
    const QString stamp =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss,zzz"));
    return (stamp + QStringLiteral(" - ") + channel + QStringLiteral(" - ") + QLatin1String(level) +
            QStringLiteral(" - ") + message + QLatin1Char('\n'))
        .toUtf8();
}

void Logger::write(const char *level, const QString &message) const {
    const QByteArray record = format_record(name_, level, message);
    // One write per record, flushed at once.
    std::fwrite(record.constData(), 1, size_t(record.size()), stderr);
    std::fflush(stderr);
}

void configure_logging() {
    // Records go out unbuffered in any case; nothing else to set: every channel writes every
    // level through the one handler, standard error.
    std::setvbuf(stderr, nullptr, _IONBF, 0);
}

} // namespace px
