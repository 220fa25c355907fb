#pragma once
// Which peers a relay may reach. A public relay must not become a way into the host or its
// link: loopback, unspecified, link-local, multicast and broadcast peers are refused, and the
// host's own STUN/TURN ports are never a relay target.
#include <utility>

#include <boost/asio/ip/udp.hpp>
#include <cstdint>
#include <vector>

namespace stun {

class PeerPolicy {
 public:
  PeerPolicy(bool allow_loopback, std::vector<boost::asio::ip::address> local_addresses,
             std::vector<uint16_t> protected_ports)
      : allow_loopback_(allow_loopback),
        local_(std::move(local_addresses)),
        protected_ports_(std::move(protected_ports)) {}

  // For CreatePermission: the address alone.
  bool AllowedAddress(const boost::asio::ip::address& ip) const;
  // For ChannelBind and every relayed datagram: the address and the port.
  bool AllowedEndpoint(const boost::asio::ip::udp::endpoint& peer) const;

 private:
  bool IsLocal(const boost::asio::ip::address& ip) const;

  bool allow_loopback_;
  std::vector<boost::asio::ip::address> local_;
  std::vector<uint16_t> protected_ports_;
};

// The addresses of this host's interfaces (getifaddrs), loopback included.
std::vector<boost::asio::ip::address> LocalAddresses();

}  // namespace stun
