/*
 * Tests ParseServerURL, which turns stun: and turn: URLs into a scheme, a literal IP host and a
 * port. It also tests PlanServers, which picks from a list of ICE servers the STUN server and the
 * TURN servers an agent will use. Accepted URLs cover upper-case schemes, the default port 3478, a
 * transport=udp query on TURN only, and bracketed IPv6. Each rejected URL must produce an error
 * message that holds both a specific reason and the shared prefix.
 */
#include "webrtc/ice/server_url.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace webrtc::ice {
namespace {

TEST(ServerURLTest, Accepts) {
  struct Case {
    const char* url;
    ServerURL want;
  };
  const Case cases[] = {
      {"stun:127.0.0.1:3478", {ServerScheme::Stun, "127.0.0.1", 3478}},
      {"turn:10.0.0.5:3479", {ServerScheme::Turn, "10.0.0.5", 3479}},
      {"STUN:192.0.2.1", {ServerScheme::Stun, "192.0.2.1", 3478}},  // default port
      {"turn:192.0.2.1:3479?transport=udp", {ServerScheme::Turn, "192.0.2.1", 3479}},
      {"turn:192.0.2.1?transport=UDP", {ServerScheme::Turn, "192.0.2.1", 3478}},
      {"stun:[::1]:19302", {ServerScheme::Stun, "::1", 19302}},
      {"turn:[2001:db8::1]", {ServerScheme::Turn, "2001:db8::1", 3478}},
  };
  for (const Case& c : cases) {
    auto got = ParseServerURL(c.url);
    ASSERT_TRUE(got) << c.url << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.url;
  }
}

TEST(ServerURLTest, Rejects) {
  struct Case {
    const char* url;
    const char* why;  // part of the error text
  };
  const Case cases[] = {
      {"127.0.0.1:3478", "unknown scheme"},
      {"", "missing scheme"},
      {"http:1.2.3.4", "unknown scheme"},
      {"stuns:1.2.3.4:5349", "TLS"},
      {"turns:1.2.3.4", "TLS"},
      {"turn:1.2.3.4:3478?transport=tcp", "only UDP"},
      {"turn:1.2.3.4?foo=bar", "unknown query"},
      {"stun:1.2.3.4?transport=udp", "no query"},
      {"stun://1.2.3.4", "//"},
      {"stun:stun.example.org:3478", "IP address"},
      {"stun:", "missing host"},
      {"stun::3478", "missing host"},
      {"stun:1.2.3.4:", "empty port"},
      {"stun:1.2.3.4:0", "invalid port"},
      {"stun:1.2.3.4:65536", "invalid port"},
      {"stun:1.2.3.4:34x", "invalid port"},
      {"stun:::1", "brackets"},
      {"stun:[::1", "unclosed"},
      {"stun:[::1]x", "after the address"},
      {"stun:[1.2.3.4]", "IP address"},
      {"stun:999.1.1.1", "IP address"},
  };
  for (const Case& c : cases) {
    auto got = ParseServerURL(c.url);
    ASSERT_FALSE(got) << c.url;
    EXPECT_NE(got.error().Message().find(c.why), std::string::npos)
        << c.url << " -> " << got.error().Message();
    // Every failure also carries the shared prefix, whatever its reason.
    EXPECT_NE(got.error().Message().find("invalid ICE server URL"), std::string::npos);
  }
}

TEST(ServerURLTest, PlanKeepsOneStunServerUnlessATurnServerSharesItsHost) {
  const ICEServer stunA{{"stun:192.0.2.1:3478", "stun:192.0.2.9"}, "", ""};
  const ICEServer stunB{{"stun:198.51.100.7"}, "", ""};
  const ICEServer turnA{{"turn:192.0.2.1:3479"}, "user", "pass"};
  const ICEServer turnB{{"turn:198.51.100.8"}, "user", "pass"};
  struct Case {
    const char* name;
    std::vector<ICEServer> servers;
    std::optional<std::string> stunHost;
    size_t turns;
  };
  const Case cases[] = {
      {"nothing", {}, std::nullopt, 0},
      {"first STUN server only", {stunA, stunB}, "192.0.2.1", 0},
      {"TURN on the STUN host: its Allocate answer gives the mapped address", {stunA, turnA}, std::nullopt, 1},
      {"TURN elsewhere", {stunB, turnA}, "198.51.100.7", 1},
      {"TURN first, then STUN on its host", {turnA, stunA, turnB}, std::nullopt, 2},
  };
  for (const Case& c : cases) {
    auto plan = PlanServers(c.servers);
    ASSERT_TRUE(plan) << c.name << ": " << plan.error().Message();
    // The STUN host is compared only when useStun is set, so the stun field is ignored when STUN
    // is off.
    EXPECT_EQ(plan->useStun ? std::optional(plan->stun.host) : std::nullopt, c.stunHost) << c.name;
    EXPECT_EQ(plan->turn.size(), c.turns) << c.name;
  }

  // A TURN server with a username but an empty credential makes the whole plan fail.
  auto noCredentials = PlanServers({ICEServer{{"turn:192.0.2.1"}, "user", ""}});
  ASSERT_FALSE(noCredentials);
  EXPECT_NE(noCredentials.error().Message().find("needs a username and credential"), std::string::npos);
  // A hostname in a STUN URL fails planning too, matching the IP-address rule in the parser.
  EXPECT_FALSE(PlanServers({ICEServer{{"stun:host.example"}, "", ""}}));
}

}  // namespace
}  // namespace webrtc::ice
