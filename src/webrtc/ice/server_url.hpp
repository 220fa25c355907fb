#pragma once
// ICE server URLs: "stun:IP[:port]" and "turn:IP[:port][?transport=udp]". Only IP literals
// (libnice resolves no names) and only UDP.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace webrtc::ice {

enum class ServerScheme { Stun, Turn };

struct ServerURL {
  ServerScheme scheme = ServerScheme::Stun;
  std::string host;  // IPv4 or IPv6 literal, without brackets
  uint16_t port = 3478;

  bool operator==(const ServerURL&) const = default;
};

base::Result<ServerURL> ParseServerURL(std::string_view url);

}  // namespace webrtc::ice
