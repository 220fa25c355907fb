// Relay through a real TURN server (coturn, started here on loopback and stopped by pid):
// gathering yields relay candidates and two relay-only agents reach each other through it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "webrtc/ice/agent.hpp"

// Passed to posix_spawn so that coturn inherits this process's environment.
extern char** environ;

namespace webrtc::ice {
namespace {

using namespace std::chrono_literals;

// SetUp skips every test in the fixture when this path is not executable.
constexpr const char* kTurnServer = "/usr/bin/turnserver";

// Binds a loopback UDP socket to port 0 so the kernel picks a port, reads the port back, closes
// the socket and returns the port in host order.
uint16_t FreeUdpPort() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t len = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// True once a STUN Binding request to the port is answered.
bool Answers(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  const std::array<uint8_t, 20> request = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xa4, 0x42,
                                           1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  pollfd p{fd, POLLIN, 0};
  // Any reply within 100 ms counts. The answer is neither read nor checked, only its arrival.
  const bool ok = poll(&p, 1, 100) > 0;
  close(fd);
  return ok;
}

class TurnRelay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kTurnServer, X_OK) != 0) GTEST_SKIP() << "coturn is not installed";
    port_ = FreeUdpPort();
    const uint16_t relayLow = FreeUdpPort() | 1;  // any small free-looking range
    const std::string portArg = std::to_string(port_);
    // The relay range spans 21 ports from the lower bound, which is capped at 65000, so the top is
    // at most 65020.
    const std::string minArg = std::to_string(std::min<int>(relayLow, 65000));
    const std::string maxArg = std::to_string(std::min<int>(relayLow, 65000) + 20);
    std::vector<std::string> args = {kTurnServer, "-n", "--listening-ip=127.0.0.1",
                                     "--listening-port=" + portArg, "--relay-ip=127.0.0.1",
                                     "--min-port=" + minArg, "--max-port=" + maxArg,
                                     "--lt-cred-mech", "--user=user:secret", "--realm=test",
                                     "--fingerprint", "--allow-loopback-peers", "--no-tls",
                                     "--no-dtls", "--no-tcp", "--no-tcp-relay", "--no-cli",
                                     "--no-stdout-log", "--log-file=/dev/null"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, stdout and stderr both go to /dev/null.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawn(&pid_, kTurnServer, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(rc, 0);
    bool up = false;
    // Up to 50 probes, each waiting up to 100 ms, give coturn about 5 s to start answering.
    for (int i = 0; i < 50 && !up; ++i) up = Answers(port_);
    ASSERT_TRUE(up) << "coturn did not start";

    // The agents attach to this context. Pushing it as the thread default makes this thread's GLib
    // work use it until TearDown pops it.
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
  }

  void TearDown() override {
    if (context_ != nullptr) {
      g_main_context_pop_thread_default(context_);
      g_main_context_unref(context_);
    }
    // pid_ stays -1 when SetUp skipped or the spawn failed, so only a started server is signalled.
    // waitpid reaps the server before the fixture ends.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Runs one non-blocking iteration of the fixture's context per pass and sleeps 1 ms only when
  // nothing was dispatched. It returns false once the deadline passes with done still false.
  template <class Pred>
  bool IterateUntil(Pred done, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
      if (Clock::now() > deadline) return false;
      if (!g_main_context_iteration(context_, FALSE)) std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  // The STUN and TURN URLs both name the same coturn port. Under the Relay policy, only relay
  // candidates are expected, as the test checks.
  AgentConfig RelayConfig(bool controlling) const {
    AgentConfig c;
    c.localAddresses = {"127.0.0.1"};
    c.includeLoopback = true;
    c.controlling = controlling;
    c.configuration.iceServers = {
        {{"stun:127.0.0.1:" + std::to_string(port_),
          "turn:127.0.0.1:" + std::to_string(port_) + "?transport=udp"},
         "user",
         "secret"}};
    c.configuration.iceTransportPolicy = ICETransportPolicy::Relay;
    return c;
  }

  pid_t pid_ = -1;
  uint16_t port_ = 0;
  GMainContext* context_ = nullptr;
};

struct Recorder : AgentListener {
  std::vector<Candidate> candidates;
  bool complete = false;
  std::vector<std::string> received;
  void OnLocalCandidate(const Candidate& c) override { candidates.push_back(c); }
  // Set on every gathering callback, so it is true only while the latest state is Complete.
  void OnGatheringState(GatheringState s) override { complete = s == GatheringState::Complete; }
  void OnConnectionState(ConnectionState) override {}
  void OnDatagram(std::span<const uint8_t> d) override { received.emplace_back(d.begin(), d.end()); }
};

TEST_F(TurnRelay, RelayOnlyAgentsConnectThroughTheServer) {
  Recorder ra, rb;
  auto a = Agent::Create(context_, RelayConfig(true), ra);
  auto b = Agent::Create(context_, RelayConfig(false), rb);
  ASSERT_TRUE(a && b);
  Agent& A = **a;
  Agent& B = **b;
  ASSERT_TRUE(A.Gather());
  ASSERT_TRUE(B.Gather());
  // Both agents must finish gathering, TURN allocations included, within 10 s.
  ASSERT_TRUE(IterateUntil([&] { return ra.complete && rb.complete; }, 10s));

  const auto linesA = A.LocalCandidateLines();
  const auto linesB = B.LocalCandidateLines();
  ASSERT_FALSE(linesA.empty());
  for (const std::string& line : linesA) EXPECT_NE(line.find("typ relay"), std::string::npos) << line;
  ASSERT_FALSE(ra.candidates.empty());
  EXPECT_EQ(ra.candidates.front().type, "relay");

  const auto ca = A.LocalCredentials(), cb = B.LocalCredentials();
  ASSERT_TRUE(A.SetRemoteCredentials(cb.ufrag, cb.pwd));
  ASSERT_TRUE(B.SetRemoteCredentials(ca.ufrag, ca.pwd));
  // Each side's remote candidates are the other side's relay lines, so the checks can succeed only
  // through the server.
  ASSERT_TRUE(A.AddRemoteCandidates(linesB));
  ASSERT_TRUE(B.AddRemoteCandidates(linesA));

  const std::string hello = "\x80 relayed";
  ASSERT_TRUE(IterateUntil(
      [&] {
        // Once A is connected, hello is sent again on every pass until B has received something,
        // since early sends may not arrive.
        if (A.GetConnectionState() == ConnectionState::Connected && rb.received.empty()) {
          A.Send({reinterpret_cast<const uint8_t*>(hello.data()), hello.size()});
        }
        return !rb.received.empty();
      },
      15s))
      << ToString(A.GetConnectionState()) << " / " << ToString(B.GetConnectionState());
  EXPECT_EQ(rb.received.front(), hello);
  const auto pair = A.GetSelectedPair();
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->localType, "relay");
  EXPECT_EQ(pair->socketFd, -1);  // relayed traffic must go through the agent

  // A batch on a relayed pair goes datagram by datagram through the TURN framing.
  const std::string one = "\x80 batch one", two = "\x80 batch two";
  const std::span<const uint8_t> batch[] = {{reinterpret_cast<const uint8_t*>(one.data()), one.size()},
                                            {reinterpret_cast<const uint8_t*>(two.data()), two.size()}};
  // SendBatch must report both datagrams as accepted.
  ASSERT_EQ(A.SendBatch(batch), 2u);
  // Waits for the last datagram of the batch to be the newest received.
  ASSERT_TRUE(IterateUntil([&] { return rb.received.back() == two; }, 5s));
  std::erase(rb.received, hello);  // repeated until it arrived, so it may come late
  // Once the extra hellos are removed, the last two entries must be the batch, in order.
  EXPECT_EQ(std::vector(rb.received.end() - 2, rb.received.end()), (std::vector{one, two}));

  // Closing frees the allocations: libnice waits for the server's answers before finishing.
  int closed = 0;
  // Close runs its callback when closing finishes. Both callbacks must run within the limit.
  A.Close([&] { ++closed; });
  B.Close([&] { ++closed; });
  EXPECT_TRUE(IterateUntil([&] { return closed == 2; }, 10s));
}

}  // namespace
}  // namespace webrtc::ice
