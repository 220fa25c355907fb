/*
 * Parses ICE server URLs of the form scheme:host[:port][?transport=udp] into a ServerURL, refusing
 * anything but STUN or TURN over UDP with an IP-literal host. PlanServers parses every URL of
 * every configured server, keeps the first STUN one and collects TURN ones with their credentials.
 * Then, when a TURN server shares the STUN host, it drops the STUN server. Any failure ends the
 * whole plan with a message quoting the URL.
 */
#include "webrtc/ice/server_url.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace webrtc::ice {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool IsIpLiteral(const std::string& host, bool v6) {
  unsigned char buf[16];
  return inet_pton(v6 ? AF_INET6 : AF_INET, host.c_str(), buf) == 1;
}

}  // namespace

base::Result<ServerURL> ParseServerURL(std::string_view url) {
  auto fail = [&](std::string_view why) {
    return base::Fail("invalid ICE server URL \"" + std::string(url) + "\": " + std::string(why));
  };
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos) return fail("missing scheme");
  const std::string scheme = Lower(url.substr(0, colon));
  ServerURL out;
  if (scheme == "stun") {
    out.scheme = ServerScheme::Stun;
  } else if (scheme == "turn") {
    out.scheme = ServerScheme::Turn;
  } else if (scheme == "stuns" || scheme == "turns") {
    return fail("TLS transport is not supported");
  } else {
    return fail("unknown scheme \"" + scheme + "\"");
  }

  std::string_view rest = url.substr(colon + 1);
  // The query is cut off before the host is read, so "turn:[::1]:3479?transport=udp" leaves
  // "[::1]:3479". The query is lowercased, so "TRANSPORT=UDP" also passes.
  if (const size_t q = rest.find('?'); q != std::string_view::npos) {
    const std::string query = Lower(rest.substr(q + 1));
    rest = rest.substr(0, q);
    if (out.scheme == ServerScheme::Stun) return fail("stun URLs take no query");
    if (query == "transport=tcp") return fail("only UDP transport is supported");
    if (query != "transport=udp") return fail("unknown query \"" + query + "\"");
  }
  if (rest.starts_with("//")) return fail("unexpected \"//\" after the scheme");

  std::string_view port;
  bool v6 = false;
  if (rest.starts_with("[")) {
    const size_t close = rest.find(']');
    if (close == std::string_view::npos) return fail("unclosed '['");
    out.host = std::string(rest.substr(1, close - 1));
    v6 = true;
    std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return fail("unexpected text after the address");
      port = after.substr(1);
      if (port.empty()) return fail("empty port");
    }
  } else {
    // Without brackets, a second colon means a bare IPv6 address such as "::1", where find and
    // rfind disagree. With a single colon, the text after it is the port.
    const size_t c = rest.rfind(':');
    if (c != std::string_view::npos && rest.find(':') != c) {
      return fail("IPv6 addresses must be in brackets");
    }
    // With no colon, c is npos and the whole rest becomes the host, keeping the default port 3478.
    out.host = std::string(rest.substr(0, c));
    if (c != std::string_view::npos) {
      port = rest.substr(c + 1);
      if (port.empty()) return fail("empty port");
    }
  }
  if (out.host.empty()) return fail("missing host");
  if (!IsIpLiteral(out.host, v6)) return fail("host must be an IP address");
  if (!port.empty()) {
    unsigned value = 0;
    // The whole port text must be digits, so "3478x" fails. 0 and anything above 65535 are refused
    // as well.
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) {
      return fail("invalid port");
    }
    out.port = static_cast<uint16_t>(value);
  }
  return out;
}

base::Result<ServerPlan> PlanServers(const std::vector<ICEServer>& servers) {
  ServerPlan plan;
  for (const ICEServer& server : servers) {
    for (const std::string& text : server.urls) {
      auto url = ParseServerURL(text);
      if (!url) return std::unexpected(url.error());
      if (url->scheme == ServerScheme::Stun) {
        // Only the first STUN URL is stored. Later ones are still parsed, so a bad one still fails
        // the plan.
        if (!plan.useStun) plan.stun = *url;
        plan.useStun = true;
        continue;
      }
      if (server.username.empty() || server.credential.empty()) {
        return base::Fail("TURN server \"" + text + "\" needs a username and credential");
      }
      plan.turn.push_back(TurnServer{text, *url, server.username, server.credential});
    }
  }
  for (const TurnServer& t : plan.turn) {
    if (plan.useStun && t.url.host == plan.stun.host) plan.useStun = false;
  }
  return plan;
}

}  // namespace webrtc::ice
