#pragma once
// Candidate lines as SDP carries them (RFC 8839): "candidate:<foundation> <component>
// <transport> <priority> <address> <port> typ <type> ...", with or without "a=".
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace webrtc::ice {

// A local candidate as the agent reports it.
struct Candidate {
  std::string sdp;       // "candidate:..." (no "a=" and no line end)
  std::string type;      // "host", "srflx", "prflx", "relay"
  std::string protocol;  // "udp", "tcp"
};

struct CandidateFields {
  std::string foundation;
  unsigned component = 0;
  std::string transport;  // lower case
  uint32_t priority = 0;
  std::string address;
  uint16_t port = 0;
  std::string type;
};

base::Result<CandidateFields> ParseCandidateLine(std::string_view line);

// The remote candidates worth handing to the agent, each as "a=candidate:...": component 1,
// UDP, no mDNS ".local" names (libnice cannot resolve them; the peer's checks reveal its
// address anyway), each transport address once although BUNDLE offers repeat it per m-line.
// Lines that do not parse are left out.
std::vector<std::string> SelectRemoteCandidates(std::span<const std::string> lines);

}  // namespace webrtc::ice
