// Start-up in its fixed order, the event loop, and the two ways out.

#include "app/application.h"

#include "app/logging.h"
#include "app/pxqtapp.h"
#include "delivery/notification.h"
#include "pipeline/commands.h"
#include "platform/event_loop.h"
#include "platform/signal_notifier.h"

#include <QApplication>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace px {

int run_application(int argc, char *argv[]) {
    // Whether a notification service can be asked for at all; the bus itself is asked once the
    // application object exists.
    const bool session_bus = px::DesktopNotifier::session_bus_configured();
    px::configure_logging();
    PXPLAY_CMD();

    QApplication app(argc, argv);
    px::NotificationScope notifications(session_bus ? px::DesktopNotifier::detect() : nullptr);
    px::EventLoop loop(app);
    bool app_close_event = false;
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&] { app_close_event = true; });

    PXQtApp window(app, loop);
    window.show();

    bool interrupted = false;
    px::SignalNotifier sigint(SIGINT);
    QObject::connect(&sigint, &px::SignalNotifier::raised, [&] {
        applogger.info(QStringLiteral("Closing... bye!"));
        interrupted = true;
        QCoreApplication::exit(0);
    });
    applogger.debug(QStringLiteral("Starting mainloop"));
    while (!app_close_event && !interrupted)
        app.exec();

    if (interrupted) {
        // The children are left alone: they share our process group and got the interrupt too.
        std::fflush(stderr);
        std::_Exit(0);
    }
    return 0;
}

} // namespace px
