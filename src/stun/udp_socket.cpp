/*
 * Opens a UDP socket bound to a textual IP address and port. The text is tried as IPv4 first and
 * then as IPv6, which also sets the socket family and address length. The socket is created
 * close-on-exec, IPv6 sockets are made v6-only, and any failure returns the system's error text.
 */
#include "stun/udp_socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace stun {

base::Result<UDPSocket> OpenUDPSocket(std::string_view ip, uint16_t port) {
  const std::string host(ip);
  sockaddr_storage ss{};
  socklen_t len = 0;
  int family = AF_INET;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
  // The same sockaddr_storage serves either family, through whichever view matches the parsed
  // address.
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    len = sizeof(sockaddr_in);
  } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    family = AF_INET6;
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    len = sizeof(sockaddr_in6);
  } else {
    return base::Fail("invalid IP address " + host);
  }
  // UDPSocket takes the descriptor, including -1 when socket() fails, which IsOpen reports.
  UDPSocket sock(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!sock.IsOpen()) return base::Fail(std::generic_category().message(errno));
  // v6-only keeps an IPv6 socket from also taking IPv4 traffic on the same port.
  if (family == AF_INET6) {
    int one = 1;
    ::setsockopt(sock.fd(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one));
  }
  // len matches the family, so bind reads only the filled address form.
  if (::bind(sock.fd(), reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    return base::Fail(std::generic_category().message(errno));
  }
  return sock;
}

}  // namespace stun
