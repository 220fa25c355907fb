#pragma once
// One ICE candidate line (RFC 8839 section 5.1), kept raw and parsed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace webrtc::sdp {

struct Candidate {
  std::string raw;  // the whole line, "a=candidate:...", without line ending
  std::string foundation;
  uint32_t component = 0;
  std::string transport;  // as written: "udp", "UDP", "tcp"
  uint32_t priority = 0;
  std::string address;  // IPv4, IPv6 or a host name (".local" for mDNS)
  uint16_t port = 0;
  std::string type;  // "host", "srflx", "prflx", "relay" or an unknown token
  std::string relatedAddress;
  std::optional<uint16_t> relatedPort;
  std::string tcpType;  // "active", "passive", "so" for TCP candidates
  std::vector<std::pair<std::string, std::string>> extensions;  // pairs after typ/raddr/rport

  bool IsUDP() const;
  bool IsMDNS() const;  // address is a ".local" name
};

// Accepts "a=candidate:...", "candidate:..." (the attribute value) or the bare fields.
base::Result<Candidate> ParseCandidate(std::string_view line);

}  // namespace webrtc::sdp
