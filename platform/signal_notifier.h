#pragma once
// Turns a Unix signal into a Qt signal on the GUI thread, through a self-pipe.

#include <QObject>

#include <csignal>
#include <memory>

class QSocketNotifier;

namespace px {

class SignalNotifier : public QObject {
    Q_OBJECT
  public:
    // Installs a handler for `signum` that only writes to a pipe; restores the previous
    // disposition when destroyed. One instance per signal at a time.
    explicit SignalNotifier(int signum);
    ~SignalNotifier() override;

  signals:
    void raised();

  private:
    int signum_;
    int fds_[2] = {-1, -1};
    struct sigaction previous_ {};
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace px
