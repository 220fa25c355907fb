#pragma once
// "host:port" listen addresses: "" or no host = every interface, "[::1]:80" for IPv6.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace http {

struct ListenAddress {
  std::string host;  // "" = every interface; else an IP literal (brackets removed)
  std::uint16_t port = 0;
};

base::Result<ListenAddress> ParseListenAddress(std::string_view addr);

}  // namespace http
