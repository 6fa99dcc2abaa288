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
    return (stamp + QStringLiteral(" - ") + channel + QStringLiteral(" - ") +
            QLatin1String(level) + QStringLiteral(" - ") + message + QLatin1Char('\n'))
        .toUtf8();
}

void Logger::write(const char *level, const QString &message) const {
    const QByteArray record = format_record(name_, level, message);
    // One write per record, flushed at once.
    std::fwrite(record.constData(), 1, size_t(record.size()), stderr);
    std::fflush(stderr);
}

namespace {
void qt_message_handler(QtMsgType type, const QMessageLogContext &, const QString &message) {
    switch (type) {
    case QtDebugMsg:
    case QtInfoMsg:
        applogger.debug(message);
        break;
    case QtWarningMsg:
        applogger.warning(message);
        break;
    case QtCriticalMsg:
    case QtFatalMsg:
        applogger.critical(message);
        break;
    }
    if (type == QtFatalMsg)
        std::abort();
}
} // namespace

void configure_logging() { qInstallMessageHandler(qt_message_handler); }

} // namespace px
