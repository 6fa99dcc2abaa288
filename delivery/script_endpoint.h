#pragma once
// One script endpoint: a REP socket on a fixed port, with the name it is logged under.

#include "platform/zmq_socket.h"

#include <QString>

#include <memory>

namespace px {

struct ScriptEndpoint {
    QString role; // "Clean script" or "Live script"
    int port;
    std::unique_ptr<ZmqLoopSocket> socket;
};

} // namespace px
