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

} // namespace pxtest
