/*
 * Splits "host:port" at the last colon, strips IPv6 brackets, checks the port and turns
 * "localhost" into 127.0.0.1.
 */
#include "http/listen_address.hpp"

#include <charconv>

namespace http {

base::Result<ListenAddress> ParseListenAddress(std::string_view addr) {
  auto colon = addr.rfind(':');
  if (colon == std::string_view::npos) {
    return base::Fail("address " + std::string(addr) + ": missing port in address");
  }
  std::string_view host = addr.substr(0, colon);
  std::string_view port = addr.substr(colon + 1);
  // "[::1]:8080" gives the host "::1"; ":8080" gives an empty host.
  if (host.starts_with('[')) {
    if (!host.ends_with(']')) return base::Fail("address " + std::string(addr) + ": bad host");
    host = host.substr(1, host.size() - 2);
  }
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // Rejects an empty port, trailing characters such as "80x", and values past 65535, including
  // ones too large for unsigned.
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value > 65535) {
    return base::Fail("address " + std::string(addr) + ": invalid port");
  }
  return ListenAddress{host == "localhost" ? "127.0.0.1" : std::string(host),
                       static_cast<std::uint16_t>(value)};
}

}  // namespace http
