#pragma once
// What a peer connection is made with: the ICE servers it gathers candidates from.
#include <string>
#include <vector>

namespace webrtc {

struct ICEServer {
  std::vector<std::string> urls;  // "stun:host:port", "turn:host:port"
  std::string username;
  std::string credential;  // password credential
};

enum class ICETransportPolicy { All, Relay };

struct Configuration {
  std::vector<ICEServer> iceServers;
  ICETransportPolicy iceTransportPolicy = ICETransportPolicy::All;
};

}  // namespace webrtc
