#include "app/logging.h"

#include <cstdio>
#include <ctime>

const px::Logger applogger{QStringLiteral("pxdavurezida")};
const px::Logger zmqlogger{QStringLiteral("pxdavurezida.ZMQ")};
const px::Logger osclogger{QStringLiteral("pxdavurezida.OSC")};
const px::Logger wdlogger{QStringLiteral("pxdavurezida.watchdog")};

namespace px {

QByteArray format_record(const QString &channel, const char *level, const QString &message) {
    // The C library formats the local time several times faster than QDateTime, which matters
    // on paths that log per message, such as a burst of remote commands.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char stamp[64];
    const int n = std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d,%03ld - ",
                                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                local.tm_hour, local.tm_min, local.tm_sec, now.tv_nsec / 1000000);
    QByteArray record(stamp, n);
    record += channel.toUtf8();
    record += " - ";
    record += level;
    record += " - ";
    record += message.toUtf8();
    record += '\n';
    return record;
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
