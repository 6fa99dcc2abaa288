#pragma once
// Holding one of the application's fixed ports, to see how it copes with a taken port.

#include <memory>

namespace pxtest {

// Binds TCP (or UDP) `port` on all IPv4 interfaces for as long as it lives.
class PortHolder {
  public:
    enum Kind { Tcp, Udp };
    PortHolder(int port, Kind kind = Tcp);
    ~PortHolder();
    PortHolder(const PortHolder &) = delete;
    PortHolder &operator=(const PortHolder &) = delete;

  private:
    int fd_ = -1;
};

// Whether all four fixed ports (TCP 5555 to 5557, UDP 5558) can be bound now. Another run of
// the application on this machine may hold them for a while.
bool fixed_ports_free();

} // namespace pxtest
