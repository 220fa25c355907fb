#pragma once
// An opened, bound UDP socket handed to a server, which adopts it into its own event loop.
#include <cstdint>
#include <string_view>

#include "base/error.hpp"
#include "base/unique_fd.hpp"

namespace stun {

class UDPSocket {
 public:
  UDPSocket() = default;
  explicit UDPSocket(int fd) : fd_(fd) {}

  bool IsOpen() const { return fd_.Valid(); }
  int fd() const { return fd_.Get(); }
  // Gives up ownership of the descriptor.
  int Release() { return fd_.Release(); }

 private:
  base::UniqueFd fd_;
};

// Opens a UDP socket bound on `ip`:`port` (IPv6 sockets are v6-only). The error text is the
// system's description, e.g. "Address already in use".
base::Result<UDPSocket> OpenUDPSocket(std::string_view ip, uint16_t port);

}  // namespace stun
