// Remote control over OSC, and the parameter bridge to the player.

#include "app/pxqtapp.h"

QCoro::Task<> PXQtApp::osc_start_server() {
    co_return;
}
