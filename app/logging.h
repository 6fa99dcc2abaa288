#pragma once
// Log channels: one root channel and three children, every record to standard error.

#include <QString>

namespace px {

class Logger {
  public:
    explicit Logger(QString name) : name_(std::move(name)) {}
    const QString &name() const { return name_; }

    void debug(const QString &message) const { write("DEBUG", message); }
    void info(const QString &message) const { write("INFO", message); }
    void warning(const QString &message) const { write("WARNING", message); }
    void critical(const QString &message) const { write("CRITICAL", message); }

  private:
    void write(const char *level, const QString &message) const;
    QString name_;
};

// Formats one record: "2024-05-01 13:45:12,345 - channel - LEVEL - message\n". Further lines
// of the message follow without a prefix.
QByteArray format_record(const QString &channel, const char *level, const QString &message);

// Sets up the one handler: standard error, written per record.
void configure_logging();

} // namespace px

extern const px::Logger applogger; // "pxdavurezida"
extern const px::Logger zmqlogger; // "pxdavurezida.ZMQ"
extern const px::Logger osclogger; // "pxdavurezida.OSC"
extern const px::Logger wdlogger;  // "pxdavurezida.watchdog"
