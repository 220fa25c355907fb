// Runs one stun::Server on 127.0.0.1 until SIGTERM/SIGINT, for the relay benchmark.
// Usage: bench_turn_server <port> <user> <password> <min-port> <max-port>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "stun/server.hpp"

// Counts heap allocations of the whole process, to show the relay path makes none per packet.
static std::atomic<unsigned long long> g_allocations{0};

void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// The replaced operator new above takes its memory from malloc, so free is the matching call;
// g++ 12 cannot see that.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s <port> <user> <password> <min-port> <max-port>\n", argv[0]);
    return 2;
  }
  const auto port = static_cast<uint16_t>(std::atoi(argv[1]));
  const std::string user = argv[2];
  const std::string pass = argv[3];

  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  // Blocked before the server thread starts, so only sigwait below sees them.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  stun::ServerConfig config;
  config.realm = "bench";
  config.auth = [user, pass](std::string_view name, std::string_view realm,
                             const boost::asio::ip::udp::endpoint&) -> std::optional<stun::LongTermKey> {
    if (name != user) return std::nullopt;
    return stun::MakeLongTermKey(name, realm, pass);
  };
  config.relay = {boost::asio::ip::make_address("127.0.0.1"), "127.0.0.1",
                  static_cast<uint16_t>(std::atoi(argv[4])),
                  static_cast<uint16_t>(std::atoi(argv[5])), 10};
  config.allowLoopbackPeers = true;
  config.maxAllocationsPerClientIP = 1000;

  auto socket = stun::OpenUDPSocket("127.0.0.1", port);
  if (!socket) {
    std::fprintf(stderr, "listen: %s\n", socket.error().Message().c_str());
    return 1;
  }
  auto server = stun::Server::Create(std::move(*socket), std::move(config));
  if (!server) {
    std::fprintf(stderr, "server: %s\n", server.error().Message().c_str());
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  const stun::ServerStats s = (*server)->Stats();
  std::printf("relayedToPeer=%llu relayedToClient=%llu dropped=%llu allocations=%llu\n",
              static_cast<unsigned long long>(s.relayedToPeer),
              static_cast<unsigned long long>(s.relayedToClient),
              static_cast<unsigned long long>(s.dropped), g_allocations.load());
  return 0;
}
