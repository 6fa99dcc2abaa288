#pragma once
// Processes this test did not start itself: the children of an application under test.

#include <QList>

namespace pxtest {

// The processes whose parent is `parent`, from /proc.
QList<qint64> child_pids(qint64 parent);

// Whether `pid` no longer runs: gone, or a zombie waiting for its parent.
bool process_ended(qint64 pid);

// Sends each process SIGTERM, then SIGKILL to those still running after `grace_ms`; returns
// whether all have ended.
bool end_processes(const QList<qint64> &pids, int grace_ms = 5000);

} // namespace pxtest
