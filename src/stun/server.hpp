#pragma once
// A STUN (RFC 8489) and TURN-over-UDP (RFC 8656) server. It adopts an opened UDP socket and
// serves it on its own event loop and thread until destroyed, so a busy relay never delays
// the caller's threads. Everything it owns is touched only from that thread.
#include <utility>

#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "stun/crypto.hpp"
#include "stun/udp_socket.hpp"

namespace stun {

// Where relay sockets are opened and what address clients are told.
struct RelayAddressGenerator {
  std::optional<boost::asio::ip::address> relayAddress;  // reported in XOR-RELAYED-ADDRESS
  std::string bindAddress;                               // relay sockets bind here
  uint16_t minPort = 0;
  uint16_t maxPort = 0;
  int maxAttempts = 10;  // random draws of a free port per allocation
};

// Long-term key for a user name, or nothing to refuse it. Runs on the server's thread.
using AuthHandler = std::function<std::optional<LongTermKey>(
    std::string_view username, std::string_view realm, const boost::asio::ip::udp::endpoint& src)>;

using Clock = std::function<std::chrono::steady_clock::time_point()>;

struct ServerConfig {
  std::string realm;
  AuthHandler auth;
  RelayAddressGenerator relay;
  // Loopback peers are refused unless set (local runs and tests relay to 127.0.0.1).
  bool allowLoopbackPeers = false;
  // Ports of this host that are never relayed to, besides the server's own.
  std::vector<uint16_t> protectedPorts;
  size_t maxAllocationsPerClientIP = 100;
  size_t maxPermissionsPerAllocation = 64;
  std::chrono::seconds nonceLifetime{600};
  std::chrono::seconds defaultAllocationLifetime{600};
  std::chrono::seconds maxAllocationLifetime{3600};
  std::chrono::seconds permissionLifetime{300};
  std::chrono::seconds channelLifetime{600};
  // Channel numbers up to 0x7FFF (RFC 5766) as well as RFC 8656's 0x4000-0x4FFF. coturn's
  // and libwebrtc's clients pick from the older range; with this off they get 400.
  bool acceptRFC5766Channels = true;
  std::string software;  // SOFTWARE attribute of responses; none when empty
  Clock clock;           // steady_clock::now when empty
};

struct ServerStats {
  uint64_t allocations = 0;
  uint64_t relayedToPeer = 0;
  uint64_t relayedToClient = 0;
  uint64_t dropped = 0;
};

class ServerImpl;

class Server {
 public:
  // Fails when the configuration is unusable (see RelayAddressGenerator) or the socket is not
  // open; the socket is closed then.
  static base::Result<std::unique_ptr<Server>> Create(UDPSocket socket, ServerConfig config);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  boost::asio::ip::udp::endpoint LocalEndpoint() const;
  // Asks the server's thread; for tests and diagnostics.
  ServerStats Stats() const;

 private:
  explicit Server(std::unique_ptr<ServerImpl> impl);
  std::unique_ptr<ServerImpl> impl_;
};

// Why a configuration cannot make a server, or nothing when it can.
std::optional<std::string> ValidateConfig(const ServerConfig& config);

}  // namespace stun
