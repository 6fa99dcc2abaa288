/*
 * Takes ports so that they look busy. The constructor opens a TCP or UDP socket and binds it to
 * every IPv4 interface; TCP sockets also listen. Any failed step throws. The destructor closes the
 * socket, which frees the port again.
 */
#include "tests/support/ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace pxtest {

PortHolder::PortHolder(int port, Kind kind) {
    fd_ = ::socket(AF_INET, (kind == Tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    // Connections of earlier tests may linger in TIME_WAIT on the port; they must not stop us.
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        (kind == Tcp && ::listen(fd_, 4) != 0))
        throw std::runtime_error("cannot hold port " + std::to_string(port));
}

PortHolder::~PortHolder() {
    ::close(fd_);
}

bool fixed_ports_free() {
    try {
        // All four are held at once. The first constructor that throws unwinds the ones already
        // built, so their sockets close and every port is free again.
        const PortHolder live(5555), clean(5556), bridge(5557);
        const PortHolder osc(5558, PortHolder::Udp);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

} // namespace pxtest
