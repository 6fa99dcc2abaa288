/*
 * Runs the application as a child QProcess in its own or a given working directory, with the
 * offscreen platform and an edited environment. Standard output is discarded, and standard error
 * is appended to stderr_ by drain(), which log() calls on every read. The waits poll this growing
 * log through spin_until until a text appears often enough or the process ends. record_message
 * strips the prefix of a log line.
 */
#include "tests/support/app_process.h"

#include "tests/support/wait.h"

#include <QProcessEnvironment>

#include <csignal>
#include <sys/types.h>

namespace pxtest {

AppProcess::AppProcess(const QString &dir, const QStringList &extra_env, const QString &program) {
    if (dir.isEmpty()) {
        // tmp_ keeps the temporary directory alive for as long as this object exists, and it is
        // removed along with it.
        tmp_ = std::make_unique<QTemporaryDir>();
        dir_ = tmp_->path();
    } else {
        dir_ = dir;
    }
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Applied after the offscreen setting, so entries here can override it. Only the first '='
    // splits: "A=1=2" sets A to "1=2", and a bare "QT_QPA_PLATFORM" removes the setting again.
    for (const QString &kv : extra_env) {
        const int eq = kv.indexOf(QLatin1Char('='));
        if (eq < 0)
            env.remove(kv);
        else
            env.insert(kv.left(eq), kv.mid(eq + 1));
    }
    process_.setProcessEnvironment(env);
    process_.setWorkingDirectory(dir_);
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.start(program.isEmpty() ? QStringLiteral(PX_APP_PATH) : program, QStringList());
    // Blocks until the process has started or failed, so pid() and signal() then refer to the
    // running child.
    process_.waitForStarted();
}

AppProcess::~AppProcess() {
    if (process_.state() != QProcess::NotRunning) {
        // The process is killed and then waited for, up to 5 s, so the child is reaped before the
        // QProcess is destroyed.
        process_.kill();
        process_.waitForFinished(5000);
    }
}

void AppProcess::drain() {
    stderr_ += process_.readAllStandardError();
}

QString AppProcess::log() {
    drain();
    return QString::fromUtf8(stderr_);
}

QStringList AppProcess::log_lines() {
    return log().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool AppProcess::wait_for_log(const QString &text, int timeout_ms) {
    return wait_for_log_count(text, 1, timeout_ms);
}

bool AppProcess::wait_for_log_count(const QString &text, int count, int timeout_ms) {
    // Each poll calls log(), which drains the pipe, so standard error keeps being read while
    // waiting; count() counts occurrences of text.
    return spin_until([&] { return log().count(text) >= count; }, timeout_ms);
}

bool AppProcess::wait_started(int timeout_ms) {
    return wait_for_log(QStringLiteral("Starting ZMQ listen sockets"), timeout_ms);
}

// processId() is 0 once the process is not running, and kill() with pid 0 targets this process's
// whole group.
void AppProcess::signal(int signum) {
    ::kill(pid_t(process_.processId()), signum);
}

bool AppProcess::wait_finished(int timeout_ms) {
    const bool done =
        spin_until([&] { return process_.state() == QProcess::NotRunning; }, timeout_ms);
    // The log is drained once more after the wait, so output written just before exit ends up in
    // the log.
    drain();
    return done;
}

QString record_message(const QString &line) {
    const int at = line.indexOf(QLatin1String(" - "));
    if (at < 0)
        return line;
    // For example, "d t,ms - app - INFO - a - b" gives "a - b": the third " - " ends the prefix,
    // and later separators stay in the message. A line with fewer than three separators is
    // returned whole.
    const int level = line.indexOf(QLatin1String(" - "), at + 3);
    const int msg = level < 0 ? -1 : line.indexOf(QLatin1String(" - "), level + 3);
    return msg < 0 ? line : line.mid(msg + 3);
}

} // namespace pxtest
