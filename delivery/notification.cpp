/*
 * Routes result reports to a desktop notification service on the session bus when one is found,
 * else to the log. detect() checks the environment, then asks the bus daemon whether the service
 * name is owned or activatable. NotificationScope publishes the notifier in the file-global
 * g_current, which the free notification() reads on each report. notify() starts a task that
 * learns once whether the server renders body markup, escapes the body to match and posts Notify,
 * logging the report when the post fails.
 */
#include "delivery/notification.h"

#include "app/logging.h"
#include "platform/task.h"

#include <QCoroDBusPendingCall>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QVariantMap>

namespace px {

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
constexpr int kBusTimeoutMs = 1000;

DesktopNotifier *g_current = nullptr; // set once at start-up by NotificationScope

// Calls a bus daemon method and blocks for up to kBusTimeoutMs; an error reply or an empty answer
// counts as false. NameHasOwner answers a boolean, and any other method's answer is read as a name
// list that must contain kService.
bool bus_says_true(QDBusConnection &bus, const QString &method, const QVariantList &args) {
    auto call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                               QStringLiteral("/org/freedesktop/DBus"),
                                               QStringLiteral("org.freedesktop.DBus"), method);
    call.setArguments(args);
    const QDBusMessage reply = bus.call(call, QDBus::Block, kBusTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    const QVariant value = reply.arguments().constFirst();
    if (method == QLatin1String("NameHasOwner"))
        return value.toBool();
    return value.toStringList().contains(kService);
}

void log_report(const QString &title, const QString &message) {
    wdlogger.info(QStringLiteral("Result: ") + title + QStringLiteral("\n\t") + message);
}
} // namespace

bool DesktopNotifier::session_bus_configured() {
    // Example: with DBUS_SESSION_BUS_ADDRESS unset and XDG_RUNTIME_DIR=/run/user/N, the bus counts
    // as configured only if /run/user/N/bus exists.
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

std::unique_ptr<DesktopNotifier> DesktopNotifier::detect() {
    if (!session_bus_configured())
        return nullptr;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return nullptr;
    // Owned now or startable on demand: either is enough. The second query runs only when the
    // first says false.
    if (bus_says_true(bus, QStringLiteral("NameHasOwner"), {kService}) ||
        bus_says_true(bus, QStringLiteral("ListActivatableNames"), {}))
        return std::make_unique<DesktopNotifier>(bus);
    return nullptr;
}

void DesktopNotifier::notify(const QString &title, const QString &message,
                             const QString &app_name) {
    spawn(QStringLiteral("notification"), [this, title, message, app_name]() -> QCoro::Task<> {
        if (!body_markup_) {
            const auto ask = QDBusMessage::createMethodCall(kService, kPath, kService,
                                                            QStringLiteral("GetCapabilities"));
            const QDBusPendingReply<QStringList> caps = co_await bus_.asyncCall(ask);
            // A server that cannot say is taken to render markup: escaping is then the safe side.
            body_markup_ = caps.isError() || caps.value().contains(QStringLiteral("body-markup"));
        }
        // The text comes from the network: a server that renders markup must show it as text.
        const QString body = *body_markup_ ? message.toHtmlEscaped() : message;
        auto post =
            QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
        QVariantList args;
        // Notify's arguments in order: app name, a replaced id of 0 for a new notification, no
        // icon, summary, body, no actions, no hints, and an expiry of -1 that leaves the timeout
        // to the server.
        args << app_name << uint(0) << QString() << title << body << QStringList() << QVariantMap()
             << int(-1);
        post.setArguments(args);
        const QDBusPendingReply<uint> posted = co_await bus_.asyncCall(post);
        if (posted.isError()) {
            wdlogger.warning(QStringLiteral("Desktop notification failed: ") +
                             posted.error().message());
            // The log gets the unescaped message, so the report is kept even when the bus refuses
            // it.
            log_report(title, message);
        }
    });
}

NotificationScope::NotificationScope(std::unique_ptr<DesktopNotifier> notifier)
    : notifier_(std::move(notifier)) {
    g_current = notifier_.get();
}

NotificationScope::~NotificationScope() {
    g_current = nullptr;
}

} // namespace px

void notification(const QString &title, const QString &message, const QString &app_name) {
    // Null when no scope lives or when the living scope holds no notifier.
    if (px::g_current)
        px::g_current->notify(title, message, app_name);
    else
        px::log_report(title, message);
}
