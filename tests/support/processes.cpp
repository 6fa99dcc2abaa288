/*
 * Finds and ends processes through /proc. stat_fields gives the status fields that follow a
 * process's command name. child_pids scans every numeric /proc entry and keeps the ones whose
 * parent matches, leaving out zombies. end_processes sends SIGTERM, polls process_ended while
 * events keep running, then sends SIGKILL to whatever is left and waits up to 5000 ms more.
 */
#include "tests/support/processes.h"

#include "tests/support/wait.h"

#include <QDir>
#include <QFile>

#include <csignal>
#include <sys/types.h>

namespace pxtest {

namespace {

// The fields of /proc/<pid>/stat after "pid (comm)": state, ppid, ...; empty when gone.
QList<QByteArray> stat_fields(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    // comm may hold spaces and parentheses: the fields start after the last ')'.
    const QByteArray text = stat.readAll();
    // The +2 skips the ')' and the space after it. For "42 (my app) S 7 ..." this gives "S", "7",
    // ..., so fields[0] is the state and fields[1] the parent pid.
    return text.mid(text.lastIndexOf(')') + 2).split(' ');
}

} // namespace

QList<qint64> child_pids(qint64 parent) {
    QList<qint64> out;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        const QList<QByteArray> fields = stat_fields(pid);
        // A zombie has already ended and cannot be signalled, so it is not counted as a child. The
        // size check guards the read of fields[1].
        if (fields.size() > 1 && fields[0] != "Z" && fields[1].toLongLong() == parent)
            out << pid;
    }
    return out;
}

bool process_ended(qint64 pid) {
    const QList<QByteArray> fields = stat_fields(pid);
    // Z is a zombie not yet reaped and X is a process being removed; neither will run again.
    return fields.isEmpty() || fields[0] == "Z" || fields[0] == "X";
}

bool end_processes(const QList<qint64> &pids, int grace_ms) {
    const auto all_ended = [&] {
        for (const qint64 pid : pids)
            if (!process_ended(pid))
                return false;
        return true;
    };
    for (const qint64 pid : pids)
        ::kill(pid_t(pid), SIGTERM);
    if (spin_until(all_ended, grace_ms))
        return true;
    for (const qint64 pid : pids)
        if (!process_ended(pid))
            ::kill(pid_t(pid), SIGKILL);
    return spin_until(all_ended, 5000);
}

} // namespace pxtest
