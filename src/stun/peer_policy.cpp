/*
 * Decides whether a relay may send to a peer. Each address is first reduced from IPv4-mapped IPv6
 * to plain IPv4, so one rule set covers both forms, and is then checked against fixed forbidden
 * ranges, with loopback controlled by a flag. AllowedEndpoint also refuses the protected ports on
 * any address of this host, using the list that LocalAddresses gathers.
 */
#include "stun/peer_policy.hpp"

#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace stun {
namespace {

using boost::asio::ip::address;
using boost::asio::ip::address_v4;
using boost::asio::ip::address_v6;

address Unmapped(const address& ip) {
  if (ip.is_v6() && ip.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, ip.to_v6());
  }
  return ip;
}

bool ForbiddenV4(const address_v4& a, bool allow_loopback) {
  const uint32_t v = a.to_uint();
  // The 127/8 test comes first, so the flag alone decides loopback.
  if ((v >> 24) == 127) return !allow_loopback;
  return (v >> 24) == 0                    // unspecified / "this network"
         || (v >> 16) == 0xA9FE           // 169.254/16 link-local
         || (v >> 28) == 0xE              // 224/4 multicast
         || (v >> 28) == 0xF;             // 240/4 reserved and 255.255.255.255 broadcast
}

bool ForbiddenV6(const address_v6& a, bool allow_loopback) {
  if (a.is_loopback()) return !allow_loopback;
  return a.is_unspecified() || a.is_link_local() || a.is_multicast();
}

}  // namespace

bool PeerPolicy::AllowedAddress(const address& raw) const {
  const address ip = Unmapped(raw);
  return ip.is_v4() ? !ForbiddenV4(ip.to_v4(), allow_loopback_)
                    : !ForbiddenV6(ip.to_v6(), allow_loopback_);
}

bool PeerPolicy::AllowedEndpoint(const boost::asio::ip::udp::endpoint& peer) const {
  if (!AllowedAddress(peer.address())) return false;
  const bool own_port = std::find(protected_ports_.begin(), protected_ports_.end(),
                                  peer.port()) != protected_ports_.end();
  // IsLocal receives the unmapped address, so the mapped form of a local IPv4 address still
  // matches the list.
  return !(own_port && IsLocal(Unmapped(peer.address())));
}

bool PeerPolicy::IsLocal(const address& ip) const {
  // Loopback and unspecified addresses count as local even when loopback peers are allowed, so a
  // protected port on them is still refused.
  if (ip.is_loopback() || ip.is_unspecified()) return true;
  return std::find(local_.begin(), local_.end(), ip) != local_.end();
}

std::vector<address> LocalAddresses() {
  std::vector<address> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (!i->ifa_addr) continue;
    if (i->ifa_addr->sa_family == AF_INET) {
      const auto* s = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
      // sin_addr is in network order, and ntohl gives the host-order integer that the address_v4
      // constructor takes.
      out.emplace_back(address_v4(ntohl(s->sin_addr.s_addr)));
    } else if (i->ifa_addr->sa_family == AF_INET6) {
      const auto* s = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
      address_v6::bytes_type b;
      std::memcpy(b.data(), &s->sin6_addr, 16);
      out.emplace_back(address_v6(b));
    }
  }
  freeifaddrs(list);
  return out;
}

}  // namespace stun
