/*
 * Parses one ICE candidate line into a Candidate. It checks the eight fixed fields, then walks the
 * name/value pairs after them, and reports each failure through Bad with an excerpt of the input.
 * Whatever form the input takes, raw is rebuilt with the "a=candidate:" prefix, so stored lines
 * look alike. IsUDP and IsMDNS answer simple questions from the parsed fields.
 */
#include "webrtc/sdp/candidate.hpp"

#include "webrtc/sdp/codec.hpp"
#include "webrtc/sdp/text.hpp"

namespace webrtc::sdp {
namespace {

// ice-char = ALPHA / DIGIT / "+" / "/"
bool IsIceChars(std::string_view s) {
  // Empty text fails here, unlike an all_of test over nothing.
  if (s.empty()) return false;
  for (char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '+' || c == '/';
    if (!ok) return false;
  }
  return true;
}

// Addresses are IPv4, IPv6 or FQDN; anything printable without spaces is let through to the
// ICE agent, which decides whether it can use it.
bool IsAddressText(std::string_view s) {
  if (s.empty() || s.size() > 255) return false;
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    // Rejects control characters, space, DEL and every byte of 0x80 or above, so a non-ASCII host
    // name fails.
    if (u <= 0x20 || u >= 0x7f) return false;
  }
  return true;
}

base::Result<Candidate> Bad(std::string_view line, std::string_view why) {
  return base::Fail("invalid candidate \"" + Excerpt(line) + "\": " + std::string(why));
}

}  // namespace

bool Candidate::IsUDP() const { return EqualsIgnoreCase(transport, "udp"); }

bool Candidate::IsMDNS() const {
  // A name must be longer than ".local" itself. "abc.local" and "HOST.LOCAL" count as mDNS, while
  // a bare ".local" does not.
  return address.size() > 6 && EqualsIgnoreCase(address.substr(address.size() - 6), ".local");
}

base::Result<Candidate> ParseCandidate(std::string_view line) {
  std::string_view body = Trim(line);
  // The prefixes are stripped in this order, so "a=candidate:" loses both and "candidate:" loses
  // one.
  if (body.starts_with("a=")) body.remove_prefix(2);
  if (body.starts_with("candidate:")) body.remove_prefix(10);

  const auto fields = SplitFields(body);
  if (fields.size() < 8) return Bad(line, "too few fields");
  Candidate c;
  // Built from the trimmed body, so surrounding whitespace is not kept.
  c.raw = "a=candidate:" + std::string(body);
  c.foundation = std::string(fields[0]);
  if (c.foundation.size() > 32 || !IsIceChars(c.foundation)) return Bad(line, "bad foundation");
  const auto component = ParseUnsigned<uint32_t>(fields[1]);
  if (!component || *component < 1 || *component > 256) return Bad(line, "bad component id");
  c.component = *component;
  c.transport = std::string(fields[2]);
  const auto priority = ParseUnsigned<uint32_t>(fields[3]);
  if (!priority) return Bad(line, "bad priority");
  c.priority = *priority;
  if (!IsAddressText(fields[4])) return Bad(line, "bad address");
  c.address = std::string(fields[4]);
  const auto port = ParseUnsigned<uint16_t>(fields[5]);
  if (!port) return Bad(line, "bad port");
  c.port = *port;
  if (fields[6] != "typ") return Bad(line, "missing typ");
  // Neither transport nor type is checked against known tokens.
  c.type = std::string(fields[7]);

  // The rest is name/value pairs: raddr and rport, then extensions such as generation,
  // network-id, tcptype or ufrag. Unknown ones are kept.
  if ((fields.size() - 8) % 2 != 0) return Bad(line, "extension without value");
  for (size_t i = 8; i + 1 < fields.size(); i += 2) {
    const std::string_view name = fields[i];
    const std::string_view value = fields[i + 1];
    if (name == "raddr") {
      if (!IsAddressText(value)) return Bad(line, "bad raddr");
      c.relatedAddress = std::string(value);
    } else if (name == "rport") {
      const auto rport = ParseUnsigned<uint16_t>(value);
      if (!rport) return Bad(line, "bad rport");
      c.relatedPort = *rport;
    } else {
      // tcptype is stored in tcpType and also kept in the extension list.
      if (name == "tcptype") c.tcpType = std::string(value);
      c.extensions.emplace_back(std::string(name), std::string(value));
    }
  }
  return c;
}

}  // namespace webrtc::sdp
