#pragma once
// The real application, started as a process in a working directory of the test's own.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace pxtest {

class AppProcess {
  public:
    // Starts the application with `dir` as its working directory (a fresh temporary directory
    // when empty). Its standard error is collected; the offscreen platform is used. `extra_env`
    // holds "NAME=value" to set and "NAME" to remove. `program` is the executable of the build
    // tree unless given, e.g. an installed copy.
    explicit AppProcess(const QString &dir = QString(), const QStringList &extra_env = {},
                        const QString &program = QString());
    ~AppProcess(); // kills the application if it still runs

    const QString &dir() const { return dir_; }
    qint64 pid() const { return process_.processId(); }
    QProcess &process() { return process_; }

    // Everything written to standard error so far, and its lines.
    QString log();
    QStringList log_lines();
    // Waits until the log holds `text`; returns whether it does.
    bool wait_for_log(const QString &text, int timeout_ms = 20000);
    // Waits until the log holds `text` `count` times.
    bool wait_for_log_count(const QString &text, int count, int timeout_ms = 20000);
    // Waits for the start-up to be complete: the endpoints listen and the loop runs.
    bool wait_started(int timeout_ms = 20000);

    void signal(int signum);
    // Waits for the process to end; returns false on time-out.
    bool wait_finished(int timeout_ms = 20000);
    int exit_code() const { return process_.exitCode(); }
    QProcess::ExitStatus exit_status() const { return process_.exitStatus(); }

  private:
    void drain();
    std::unique_ptr<QTemporaryDir> tmp_;
    QString dir_;
    QProcess process_;
    QByteArray stderr_;
};

// The message part of a log record ("date time,ms - channel - LEVEL - message"), or the
// whole line when it is not a record.
QString record_message(const QString &line);

} // namespace pxtest
