/*
 * Sets up a temporary directory where the fixture program is linked in as bin/pxenc and
 * bin/pxplay, writes their conf files, and reads back the record files each fixture run leaves in
 * bin/. Records are parsed from "key=value" lines and kept only once they hold a "ready" line.
 * They are sorted by start time, then pid, and can be narrowed to those whose process is still a
 * live, non-zombie child of this test process. describe_fd reports a descriptor's kind, device and
 * inode so tests can compare it with what the fixture recorded.
 */
#include "tests/pipeline/tool_dir.h"

#include <QDir>
#include <QFile>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pxtest {

bool ToolRecord::alive() const {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    // "pid (comm) state ppid ..."; comm may hold spaces, so read after the last ')'.
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // fields[0] is the state letter and fields[1] the parent pid. For example, "123 (px enc) S 456
    // ..." gives {"S", "456", ...}, since the +2 skips ") ". A process that exited but was not
    // reaped shows "Z" and counts as dead, and one with another parent fails the ppid check.
    return fields.size() > 1 && fields[0] != "Z" && fields[1].toLongLong() == ::getpid();
}

ToolDir::ToolDir() {
    // bin/ and scripts/ must exist before the tools are linked into bin/ and the script files are
    // opened for writing below.
    QDir(path()).mkpath(QStringLiteral("bin"));
    QDir(path()).mkpath(QStringLiteral("scripts"));
    install_tool(QStringLiteral("pxenc"));
    install_tool(QStringLiteral("pxplay"));
    for (const char *script : {"scripts/davurezida.js", "scripts/mb_type_func_live_simple.js"}) {
        QFile f(file(QLatin1String(script)));
        f.open(QIODevice::WriteOnly);
        f.write("// stand-in\n");
    }
}

void ToolDir::configure(const QString &tool, const QString &conf) {
    QFile f(file(QStringLiteral("bin/%1.conf").arg(tool)));
    // Truncate replaces any earlier conf, so each call sets the tool's whole configuration instead
    // of adding to it.
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(conf.toUtf8());
}

void ToolDir::remove_tool(const QString &tool) {
    QFile::remove(file(QStringLiteral("bin/") + tool));
}

void ToolDir::install_tool(const QString &tool) {
    // QFile::link does not overwrite an existing file, so the old entry is removed first.
    remove_tool(tool);
    QFile::link(QStringLiteral(PX_FIXTURE_PATH), file(QStringLiteral("bin/") + tool));
}

void ToolDir::install_not_executable(const QString &tool) {
    // QFile::copy refuses to overwrite as well, hence the removal; the copy is then left readable
    // and writable by its owner only, with no execute bit.
    remove_tool(tool);
    const QString target = file(QStringLiteral("bin/") + tool);
    QFile::copy(QStringLiteral(PX_FIXTURE_PATH), target);
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

QList<ToolRecord> ToolDir::records(const QString &tool) const {
    return read_tool_records(file(QStringLiteral("bin")), tool);
}

QList<ToolRecord> read_tool_records(const QString &bin_dir, const QString &tool) {
    QList<ToolRecord> result;
    // For example, tool "pxenc" matches "pxenc.*.rec", and an empty tool gives "*.*.rec", which
    // matches the records of every tool.
    const QString pattern =
        (tool.isEmpty() ? QStringLiteral("*") : tool) + QStringLiteral(".*.rec");
    const QDir bin(bin_dir);
    for (const QString &name : bin.entryList({pattern}, QDir::Files)) {
        QFile f(bin.filePath(name));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        ToolRecord record;
        record.lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (!record.has(QStringLiteral("ready")))
            continue; // still being written
        for (const QString &line : record.lines) {
            const int eq = line.indexOf(QLatin1Char('='));
            if (eq < 0)
                continue;
            const QString key = line.left(eq);
            const QString value = line.mid(eq + 1);
            // "arg" lines may repeat and are collected in file order; for any other key, a later
            // line overwrites an earlier one.
            if (key == QLatin1String("arg"))
                record.args.append(value);
            else
                record.values[key] = value;
        }
        record.name = record.values.value(QStringLiteral("name"));
        // A missing or non-numeric pid or started value becomes 0 through toLongLong.
        record.pid = record.values.value(QStringLiteral("pid")).toLongLong();
        record.started = record.values.value(QStringLiteral("started")).toLongLong();
        result.append(record);
    }
    // Oldest first by started; records with equal start times are ordered by pid.
    std::sort(result.begin(), result.end(), [](const ToolRecord &a, const ToolRecord &b) {
        return a.started != b.started ? a.started < b.started : a.pid < b.pid;
    });
    return result;
}

QList<ToolRecord> ToolDir::running(const QString &tool) const {
    QList<ToolRecord> result;
    // records(tool) rereads the files on each call, so the result reflects the processes alive at
    // this moment.
    for (const ToolRecord &record : records(tool))
        if (record.alive())
            result.append(record);
    return result;
}

QString describe_fd(int fd) {
    struct stat st {};
    // A descriptor that fstat cannot inspect, such as one that is not open, is reported as
    // "closed".
    if (::fstat(fd, &st) != 0)
        return QStringLiteral("closed");
    const char *kind = S_ISFIFO(st.st_mode)   ? "fifo"
                       : S_ISCHR(st.st_mode)  ? "chr"
                       : S_ISREG(st.st_mode)  ? "reg"
                       : S_ISSOCK(st.st_mode) ? "sock"
                                              : "other";
    // Descriptors referring to the same file give equal strings, e.g. "fifo:<device>:<inode>" for
    // a pipe.
    return QStringLiteral("%1:%2:%3").arg(QLatin1String(kind)).arg(st.st_dev).arg(st.st_ino);
}

} // namespace pxtest
