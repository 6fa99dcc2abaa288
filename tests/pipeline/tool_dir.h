#pragma once
// A working directory holding the fixture in place of the Pixrot tools, and what it recorded.

#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "tests/support/stderr_capture.h"

#include <functional>

namespace pxtest {

// What one run of the fixture recorded (see tests/fixtures/pxfixture.cpp).
struct ToolRecord {
    QString name; // "pxenc" or "pxplay"
    qint64 pid = 0;
    qint64 started = 0;
    QStringList args;              // argv, argv[0] first
    QMap<QString, QString> values; // every other "key=value" line, the last one of each key
    QStringList lines;             // every line, in order

    bool has(const QString &line) const { return lines.contains(line); }
    bool alive() const; // still running as this process's child (not a zombie)
};

// bin/pxenc and bin/pxplay (the fixture) and scripts/ in a temporary directory, which the
// tools are started from as ./bin/...
class ToolDir {
  public:
    ToolDir();

    QString path() const { return dir_.path(); }
    QString file(const QString &relative) const { return dir_.filePath(relative); }

    // The behaviour of `tool` ("pxenc" or "pxplay"), as fixture conf lines.
    void configure(const QString &tool, const QString &conf);
    void remove_tool(const QString &tool);
    void install_tool(const QString &tool);           // the fixture, again
    void install_not_executable(const QString &tool); // a copy without execute permission

    // The complete records of `tool` (or of both when empty), oldest first.
    QList<ToolRecord> records(const QString &tool = QString()) const;
    // Those of the records that are still running.
    QList<ToolRecord> running(const QString &tool = QString()) const;

  private:
    QTemporaryDir dir_;
};

// The complete records of `tool` (or of every tool when empty) that the fixture wrote into the
// folder `bin_dir` beside itself, oldest first.
QList<ToolRecord> read_tool_records(const QString &bin_dir, const QString &tool = QString());

// "kind:device:inode" of one of this process's descriptors, as the fixture records them.
QString describe_fd(int fd);

} // namespace pxtest
