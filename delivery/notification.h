#pragma once
// Result reports: a desktop notification where the session offers a notification service,
// else a log record on the watchdog channel.

#include <QDBusConnection>
#include <QString>

#include <memory>
#include <optional>

namespace px {

// Posts notifications to org.freedesktop.Notifications on the session bus, asynchronously.
class DesktopNotifier {
  public:
    // Whether the environment names a session bus at all. Checked before anything talks to a
    // bus, so that no bus daemon is ever started on our behalf.
    static bool session_bus_configured();

    // A notifier when a notification service is on the session bus (owned or activatable),
    // else none. Needs the application object; waits a bounded time for the bus.
    static std::unique_ptr<DesktopNotifier> detect();

    explicit DesktopNotifier(QDBusConnection bus) : bus_(std::move(bus)) {}
    void notify(const QString &title, const QString &message, const QString &app_name);

  private:
    QDBusConnection bus_;
    std::optional<bool> body_markup_; // learnt from the server's capabilities on first use
};

// Makes `notifier` (or none: the log fallback) serve notification() while this object lives.
class NotificationScope {
  public:
    explicit NotificationScope(std::unique_ptr<DesktopNotifier> notifier);
    ~NotificationScope();
    NotificationScope(const NotificationScope &) = delete;
    NotificationScope &operator=(const NotificationScope &) = delete;

  private:
    std::unique_ptr<DesktopNotifier> notifier_;
};

} // namespace px

// Issues one result report.
void notification(const QString &title, const QString &message, const QString &app_name);
