#pragma once
// The service's embedded STUN server (UDP 3478) and TURN server (UDP 3479), and the peer
// configuration that points the service's own peer connections at them.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "base/error.hpp"
#include "stun/server.hpp"
#include "webrtc/configuration.hpp"

namespace iceserver {

inline constexpr uint16_t kSTUNPort = 3478;
inline constexpr uint16_t kTURNPort = 3479;
// Sent in REALM challenges and part of the long-term key; shared by both servers.
inline constexpr char kRealm[] = "ostrel-streaming";
inline constexpr int kRelayAttempts = 10;

// The running STUN/TURN pair. Filled once by Init and not changed afterwards; both servers run
// on their own threads until the process ends.
class Server {
 public:
  // Opens UDP stunPort on 0.0.0.0 and starts a server that refuses every credential.
  base::Status startSTUNServer();
  // Opens UDP turnPort on 0.0.0.0 and starts the TURN server for turnUsername/turnPassword.
  base::Status startTURNServer();

  std::unique_ptr<stun::Server> stunServer;
  std::unique_ptr<stun::Server> turnServer;
  std::string publicIP;
  std::string StunDomain;
  std::string TurnDomain;
  std::string turnUsername;
  std::string turnPassword;
  uint16_t minPort = 49152;
  uint16_t maxPort = 49652;
  // Listening ports; fixed in production, free ports in tests.
  uint16_t stunPort = kSTUNPort;
  uint16_t turnPort = kTURNPort;
  // TURN_ALLOW_LOOPBACK_PEERS=true: relay to 127.0.0.0/8 and ::1 (local runs and tests).
  bool allowLoopbackPeers = false;

 private:
  base::Result<std::unique_ptr<stun::Server>> start(uint16_t port, std::string_view kind,
                                                    stun::AuthHandler auth);
};

using InitResult = base::Result<std::pair<std::shared_ptr<Server>, webrtc::Configuration>>;

// Reads the settings, starts both servers and returns them with the peer configuration.
// Missing PUBLIC_IP, TURN_USERNAME or TURN_PASSWORD end the process through logging::Fatal.
InitResult Init();
// Init on other listening ports (tests).
InitResult InitOnPorts(uint16_t stun_port, uint16_t turn_port);

// A port setting: the default when unset, empty or not a decimal number within 0-65535.
uint16_t parsePort(const char* name, uint16_t def);

}  // namespace iceserver
