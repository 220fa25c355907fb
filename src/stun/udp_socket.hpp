#pragma once
// An opened, bound UDP socket handed to a server, which adopts it into its own event loop.
#include <cstdint>
#include <string_view>

#include "base/error.hpp"

namespace stun {

class UDPSocket {
 public:
  UDPSocket() = default;
  explicit UDPSocket(int fd) : fd_(fd) {}
  UDPSocket(UDPSocket&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  UDPSocket& operator=(UDPSocket&& o) noexcept;
  UDPSocket(const UDPSocket&) = delete;
  UDPSocket& operator=(const UDPSocket&) = delete;
  ~UDPSocket();

  bool IsOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Gives up ownership of the descriptor.
  int Release();

 private:
  int fd_ = -1;
};

// Opens a UDP socket bound on `ip`:`port` (IPv6 sockets are v6-only). The error text is the
// system's description, e.g. "Address already in use".
base::Result<UDPSocket> OpenUDPSocket(std::string_view ip, uint16_t port);

}  // namespace stun
