/*
 * Starts the service's two UDP servers from environment settings and builds the peer configuration
 * that points at them. InitOnPorts fills a shared Server first, because the private start helper
 * reads its fields. It then starts STUN and after that TURN; the two differ only in port, label
 * and authentication callback. If either start fails, initialisation ends with an error and no
 * Server is handed back.
 */
#include "iceserver/server.hpp"

#include "base/env.hpp"
#include "base/request_context.hpp"
#include "logging/logger.hpp"
#include "stun/udp_socket.hpp"

namespace iceserver {
namespace {

constexpr char kListenAddress[] = "0.0.0.0";
constexpr char kRelayBindAddress[] = "0.0.0.0";

// An empty value counts as unset. logging::Fatal exits the process, so the return is reached only
// with a non-empty value.
std::string RequireEnv(const char* name) {
  std::string v = base::GetEnv(name);
  if (v.empty()) {
    logging::Fatal(base::RequestContext{}, "application.startup.failed",
                   std::string("Missing required environment variable: ") + name, std::nullopt);
  }
  return v;
}

bool EnvTrue(const char* name) {
  const std::string v = base::GetEnv(name);
  // Only the exact strings "true" and "1" turn the setting on; "TRUE" or "yes" do not.
  return v == "true" || v == "1";
}

std::optional<boost::asio::ip::address> ParseIP(const std::string& text) {
  boost::system::error_code ec;
  auto ip = boost::asio::ip::make_address(text, ec);
  if (ec) return std::nullopt;
  return ip;
}

webrtc::Configuration PeerConfiguration(const Server& s) {
  webrtc::Configuration c;
  // The STUN entry carries empty credentials. The TURN entry carries the one configured user, as
  // in "turn:<domain>:3479" with turnUsername and turnPassword.
  c.iceServers.push_back({{"stun:" + s.StunDomain + ":" + std::to_string(s.stunPort)}, "", ""});
  c.iceServers.push_back({{"turn:" + s.TurnDomain + ":" + std::to_string(s.turnPort)},
                          s.turnUsername, s.turnPassword});
  c.iceTransportPolicy = webrtc::ICETransportPolicy::All;
  return c;
}

}  // namespace

uint16_t parsePort(const char* name, uint16_t def) {
  const std::string v = base::GetEnv(name);
  // Values longer than five characters are rejected before the loop, so n never exceeds 99999 and
  // cannot overflow. "65536" gets through the loop and falls back at the range check; "080" gives
  // 80.
  if (v.empty() || v.size() > 5) return def;
  uint32_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return def;
    n = n * 10 + static_cast<uint32_t>(c - '0');
  }
  return n > 65535 ? def : static_cast<uint16_t>(n);
}

base::Result<std::unique_ptr<stun::Server>> Server::start(uint16_t port, std::string_view kind,
                                                          stun::AuthHandler auth) {
  auto socket = stun::OpenUDPSocket(kListenAddress, port);
  if (!socket) {
    return base::Fail("failed to create " + std::string(kind) + " listener: " +
                      socket.error().Message());
  }
  stun::ServerConfig config;
  config.realm = kRealm;
  config.auth = std::move(auth);
  // An unparsable PUBLIC_IP becomes nullopt here rather than an error.
  config.relay = {ParseIP(publicIP), kRelayBindAddress, minPort, maxPort, kRelayAttempts};
  config.allowLoopbackPeers = allowLoopbackPeers;
  // Both listening ports are passed on as protected, whichever values tests chose.
  config.protectedPorts = {stunPort, turnPort};
  // The one TURN user is the service itself, whose peer connections all allocate from this
  // host's address: a per-address cap below the port range would starve its own viewers.
  if (maxPort >= minPort) config.maxAllocationsPerClientIP = size_t{maxPort} - minPort + 1;
  // On failure the socket has been closed by the failed Create.
  auto server = stun::Server::Create(std::move(*socket), std::move(config));
  if (!server) {
    return base::Fail("failed to create " + std::string(kind) + " server: " +
                      server.error().Message());
  }
  return std::move(*server);
}

base::Status Server::startSTUNServer() {
  // Binding only: no user name is ever accepted, so no allocation is granted.
  auto refuse = [](std::string_view, std::string_view, const boost::asio::ip::udp::endpoint&) {
    // An empty key for every name means no request can authenticate.
    return std::optional<stun::LongTermKey>();
  };
  auto server = start(stunPort, "STUN", refuse);
  if (!server) return std::unexpected(server.error());
  stunServer = std::move(*server);
  logging::Info(base::RequestContext{}, "stun.server.started", "STUN server listening",
                {{"port", stunPort}});
  return {};
}

base::Status Server::startTURNServer() {
  // The user and password are copied into the callback, so the key check does not read this Server
  // afterwards. Any other name is refused.
  auto accept = [user = turnUsername, pass = turnPassword](
                    std::string_view name, std::string_view realm,
                    const boost::asio::ip::udp::endpoint&) -> std::optional<stun::LongTermKey> {
    if (name != user) return std::nullopt;
    return stun::MakeLongTermKey(name, realm, pass);
  };
  auto server = start(turnPort, "TURN", accept);
  if (!server) return std::unexpected(server.error());
  turnServer = std::move(*server);
  logging::Info(base::RequestContext{}, "turn.server.started", "TURN server listening",
                {{"port", turnPort}});
  return {};
}

InitResult InitOnPorts(uint16_t stun_port, uint16_t turn_port) {
  // Required settings are read before any socket is opened, so a missing one ends the process with
  // nothing bound.
  const std::string public_ip = RequireEnv("PUBLIC_IP");
  const std::string user = RequireEnv("TURN_USERNAME");
  const std::string pass = RequireEnv("TURN_PASSWORD");

  auto s = std::make_shared<Server>();
  s->publicIP = public_ip;
  s->StunDomain = public_ip;
  s->TurnDomain = public_ip;
  s->turnUsername = user;
  s->turnPassword = pass;
  // If TURN_MAX_PORT ends up below TURN_MIN_PORT, start sets no per-address allocation cap.
  s->minPort = parsePort("TURN_MIN_PORT", 49152);
  s->maxPort = parsePort("TURN_MAX_PORT", 49652);
  s->stunPort = stun_port;
  s->turnPort = turn_port;
  s->allowLoopbackPeers = EnvTrue("TURN_ALLOW_LOOPBACK_PEERS");

  // STUN starts first. If TURN then fails, the error is returned and s, which already holds the
  // STUN server, is not returned.
  if (auto st = s->startSTUNServer(); !st) {
    return base::Fail("failed to start STUN server: " + st.error().Message());
  }
  if (auto st = s->startTURNServer(); !st) {
    return base::Fail("failed to start TURN server: " + st.error().Message());
  }
  auto config = PeerConfiguration(*s);
  return std::make_pair(std::move(s), std::move(config));
}

// Uses the fixed ports 3478 and 3479.
InitResult Init() { return InitOnPorts(kSTUNPort, kTURNPort); }

}  // namespace iceserver
