#pragma once
// ICE server URLs: "stun:IP[:port]" and "turn:IP[:port][?transport=udp]". Only IP literals
// (libnice resolves no names) and only UDP.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "webrtc/configuration.hpp"

namespace webrtc::ice {

enum class ServerScheme { Stun, Turn };

struct ServerURL {
  ServerScheme scheme = ServerScheme::Stun;
  std::string host;  // IPv4 or IPv6 literal, without brackets
  uint16_t port = 3478;

  bool operator==(const ServerURL&) const = default;
};

base::Result<ServerURL> ParseServerURL(std::string_view url);

struct TurnServer {
  std::string text;  // as configured, for messages
  ServerURL url;
  std::string username;
  std::string credential;
};

// What the agent is given: at most one STUN server (libnice takes one) and every TURN server.
struct ServerPlan {
  bool useStun = false;
  ServerURL stun;  // when useStun
  std::vector<TurnServer> turn;
};

// The first STUN server is used unless a TURN server shares its host: the TURN server's
// Allocate answer already carries the server-reflexive address, and libnice drops the STUN
// answers that arrive while a relay is being allocated on the same socket, so gathering
// would wait for the STUN request to time out (about 0.8 s). Fails on an unusable URL or a
// TURN server without credentials.
base::Result<ServerPlan> PlanServers(const std::vector<ICEServer>& servers);

}  // namespace webrtc::ice
