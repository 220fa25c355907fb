/*
 * Lists the machine's host addresses from libnice and filters them. IPv6 link-local addresses are
 * always dropped, and loopback ones are dropped unless the caller asks for them. IsLoopback
 * supports that filter by parsing the text as IPv4 or IPv6 and testing the loopback ranges.
 */
#include "webrtc/ice/local_addresses.hpp"

#include <arpa/inet.h>
#include <nice/interfaces.h>

#include <string>

namespace webrtc::ice {

bool IsLoopback(std::string_view ip) {
  const std::string s(ip);
  in_addr v4{};
  if (inet_pton(AF_INET, s.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, s.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) return v6.s6_addr[12] == 127;
  }
  return false;
}

std::vector<std::string> InterfaceAddresses(bool includeLoopback) {
  std::vector<std::string> out;
  GList* ips = nice_interfaces_get_local_ips(includeLoopback ? TRUE : FALSE);
  for (GList* i = ips; i != nullptr; i = i->next) {
    std::string ip(static_cast<const char*>(i->data));
    in6_addr v6{};
    // Link-local IPv6 needs a scope id that SDP cannot carry.
    if (inet_pton(AF_INET6, ip.c_str(), &v6) == 1 && IN6_IS_ADDR_LINKLOCAL(&v6)) continue;
    if (!includeLoopback && IsLoopback(ip)) continue;
    out.push_back(std::move(ip));
  }
  g_list_free_full(ips, g_free);
  return out;
}

}  // namespace webrtc::ice
