/*
 * Tests ParseCandidate, which reads one ICE candidate attribute into its fields. It is checked
 * against a table of accepted lines and a list of rejected ones. Accepted input may start with
 * "a=candidate:", with "candidate:" or with no prefix at all. Whichever prefix the input has, the
 * stored raw line is expected to start with "a=candidate:". Rejected lines must fail with a
 * message containing "invalid candidate".
 */
#include <gtest/gtest.h>

#include "webrtc/sdp/candidate.hpp"

namespace webrtc::sdp {
namespace {

TEST(Candidate, ParsesEveryValidForm) {
  // One expected parse. An empty raddr or an empty rport means the line had none, while an rport
  // of 0 is a present value. extensions counts the name-value pairs kept besides the fixed fields.
  struct Case {
    const char* line;
    const char* foundation;
    uint32_t component;
    const char* transport;
    uint32_t priority;
    const char* address;
    uint16_t port;
    const char* type;
    const char* raddr;
    std::optional<uint16_t> rport;
    const char* tcpType;
    size_t extensions;
  };
  // Accepted edge cases: a 32-character foundation, a foundation with '+' and '/', priority
  // 4294967295 (the largest uint32_t) and port 65535. Transport case is kept as written, a .local
  // host name is kept verbatim and an unknown type is accepted. Extension counts are the pairs
  // after typ: "generation 0 network-id 3 network-cost 50" gives 3 and "tcptype active generation
  // 0" gives 2, so tcptype is counted too, while raddr and rport are not.
  const Case cases[] = {
      {"a=candidate:2707050501 1 udp 2122260223 127.0.0.1 38753 typ host generation 0 "
       "network-id 3 network-cost 50",
       "2707050501", 1, "udp", 2122260223, "127.0.0.1", 38753, "host", "", {}, "", 3},
      {"candidate:4001cb5a8cfccf96c7f813f5813aab59 1 udp 2130706431 198.18.0.2 49693 typ host",
       "4001cb5a8cfccf96c7f813f5813aab59", 1, "udp", 2130706431, "198.18.0.2", 49693, "host", "",
       {}, "", 0},
      {"a=candidate:3 1 UDP 1685987327 203.0.113.20 53481 typ srflx raddr 192.0.2.20 rport 53481",
       "3", 1, "UDP", 1685987327, "203.0.113.20", 53481, "srflx", "192.0.2.20", 53481, "", 0},
      {"a=candidate:9 2 udp 16777215 2001:db8::1 3479 typ relay raddr 2001:db8::2 rport 0 ufrag ab",
       "9", 2, "udp", 16777215, "2001:db8::1", 3479, "relay", "2001:db8::2", 0, "", 1},
      {"a=candidate:1609598097 1 tcp 1518280447 127.0.0.1 9 typ host tcptype active generation 0",
       "1609598097", 1, "tcp", 1518280447, "127.0.0.1", 9, "host", "", {}, "active", 2},
      {"a=candidate:0 1 UDP 2122252543 5f3c9a1e-1b2c.local 53481 typ host",
       "0", 1, "UDP", 2122252543, "5f3c9a1e-1b2c.local", 53481, "host", "", {}, "", 0},
      {"a=candidate:a+b/c 1 udp 4294967295 10.0.0.1 65535 typ prflx",
       "a+b/c", 1, "udp", 4294967295u, "10.0.0.1", 65535, "prflx", "", {}, "", 0},
      {"2 1 udp 1 10.0.0.1 1 typ future-type x y", "2", 1, "udp", 1, "10.0.0.1", 1,
       "future-type", "", {}, "", 1},
  };
  for (const Case& c : cases) {
    auto parsed = ParseCandidate(c.line);
    // ASSERT stops at the first failing line, and the streamed error() is evaluated only when the
    // assertion fails, so it is never read from a successful result.
    ASSERT_TRUE(parsed) << c.line << ": " << parsed.error().Message();
    EXPECT_EQ(parsed->foundation, c.foundation) << c.line;
    EXPECT_EQ(parsed->component, c.component) << c.line;
    EXPECT_EQ(parsed->transport, c.transport) << c.line;
    EXPECT_EQ(parsed->priority, c.priority) << c.line;
    EXPECT_EQ(parsed->address, c.address) << c.line;
    EXPECT_EQ(parsed->port, c.port) << c.line;
    EXPECT_EQ(parsed->type, c.type) << c.line;
    EXPECT_EQ(parsed->relatedAddress, c.raddr) << c.line;
    EXPECT_EQ(parsed->relatedPort, c.rport) << c.line;
    EXPECT_EQ(parsed->tcpType, c.tcpType) << c.line;
    EXPECT_EQ(parsed->extensions.size(), c.extensions) << c.line;
    EXPECT_TRUE(parsed->raw.starts_with("a=candidate:")) << c.line;
  }
}

TEST(Candidate, KeepsTheRawLineForTheIceAgent) {
  // No prefix is given here, yet raw gains "a=candidate:". The trailing pair is the last
  // extension, so extensions keep line order.
  auto c = ParseCandidate("candidate:1 1 udp 5 10.0.0.1 9 typ host network-id 7");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->raw, "a=candidate:1 1 udp 5 10.0.0.1 9 typ host network-id 7");
  EXPECT_EQ(c->extensions.back(), (std::pair<std::string, std::string>{"network-id", "7"}));
  EXPECT_TRUE(c->IsUDP());
  EXPECT_FALSE(c->IsMDNS());
  // IsMDNS matches the .local suffix without regard to case; the result is dereferenced directly,
  // so this line must parse.
  EXPECT_TRUE(ParseCandidate("a=candidate:1 1 udp 5 abc.LOCAL 9 typ host")->IsMDNS());
}

TEST(Candidate, RejectsMalformedLines) {
  // Rejected edge cases: component 0 and component 257 both fail, and a 33-character foundation
  // fails where 32 characters passed. Values one past the uint32_t priority range and the uint16_t
  // port range fail, as do a trailing raddr with no value and an rport of 70000.
  const char* cases[] = {
      "a=candidate:",
      "a=candidate:1 1 udp 5 10.0.0.1 9 typ",            // no type
      "a=candidate:1 1 udp 5 10.0.0.1 9 type host",      // "typ" misspelt
      "a=candidate:1 0 udp 5 10.0.0.1 9 typ host",       // component 0
      "a=candidate:1 257 udp 5 10.0.0.1 9 typ host",     // component too large
      "a=candidate:1 1 udp -5 10.0.0.1 9 typ host",      // negative priority
      "a=candidate:1 1 udp 4294967296 10.0.0.1 9 typ host",  // priority overflow
      "a=candidate:1 1 udp 5 10.0.0.1 65536 typ host",   // port overflow
      "a=candidate:1 1 udp 5 10.0.0.1 x9 typ host",
      "a=candidate:f*o 1 udp 5 10.0.0.1 9 typ host",     // foundation char
      "a=candidate:123456789012345678901234567890123 1 udp 5 10.0.0.1 9 typ host",
      "a=candidate:1 1 udp 5 10.0.0.1 9 typ srflx raddr",  // name without value
      "a=candidate:1 1 udp 5 10.0.0.1 9 typ srflx raddr 1.2.3.4 rport 70000",
  };
  for (const char* line : cases) {
    auto c = ParseCandidate(line);
    ASSERT_FALSE(c) << line;
    EXPECT_NE(c.error().Message().find("invalid candidate"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace webrtc::sdp
