/*
 * Runs ICE agents against each other over loopback, on a private GLib main context that the test
 * thread iterates itself. Each Agent reports its candidates, gathering and connection states and
 * received datagrams to a Recorder. The tests follow the call order an agent needs: Create, then
 * Gather and wait until gathering completes. Next they swap credentials and candidate lines and
 * wait for Connected, then send, and finally Close with a callback that runs later from the
 * context. Further tests cover peer-reflexive discovery, the liveness timers, closing inside a
 * callback, rejected configurations, remote candidate filtering and loopback address detection.
 */
#include "webrtc/ice/agent.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "webrtc/ice/local_addresses.hpp"

namespace webrtc::ice {
namespace {

using namespace std::chrono_literals;

// Keeps every callback's argument in arrival order, so tests can check whole sequences of states.
struct Recorder : AgentListener {
  std::vector<Candidate> candidates;
  std::vector<GatheringState> gathering;
  std::vector<ConnectionState> states;
  std::vector<std::string> received;

  void OnLocalCandidate(const Candidate& c) override { candidates.push_back(c); }
  void OnGatheringState(GatheringState s) override { gathering.push_back(s); }
  void OnConnectionState(ConnectionState s) override { states.push_back(s); }
  void OnDatagram(std::span<const uint8_t> d) override { received.emplace_back(d.begin(), d.end()); }
};

// The test thread iterates the context itself, so the agents need no locks and the test no
// sleeps beyond idling between iterations.
class LoopbackAgents : public ::testing::Test {
 protected:
  // The new context is pushed as the thread default before any agent exists, so GLib work that
  // uses the thread-default context runs here and not on the global one. The destructor undoes
  // this in reverse order.
  LoopbackAgents() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
  ~LoopbackAgents() override {
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  template <class Pred>
  bool IterateUntil(Pred done, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
      if (Clock::now() > deadline) return false;
      if (!g_main_context_iteration(context_, FALSE)) std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  static AgentConfig LoopbackConfig(bool controlling) {
    AgentConfig c;
    c.localAddresses = {"127.0.0.1"};
    c.includeLoopback = true;
    c.controlling = controlling;
    c.keepaliveIdle = 100ms;
    c.tick = 20ms;
    return c;
  }

  GMainContext* context_;
};

TEST_F(LoopbackAgents, ConnectExchangeDatagramsAndClose) {
  Recorder ra, rb;
  auto a = Agent::Create(context_, LoopbackConfig(true), ra);
  auto b = Agent::Create(context_, LoopbackConfig(false), rb);
  ASSERT_TRUE(a) << a.error().Message();
  ASSERT_TRUE(b) << b.error().Message();
  Agent& A = **a;
  Agent& B = **b;

  // The order of a non-trickle offer/answer: the offerer gathers everything first; the
  // answerer takes the offer's credentials and candidates before it gathers itself.
  ASSERT_TRUE(A.Gather());
  EXPECT_FALSE(A.Gather());  // only once
  ASSERT_TRUE(IterateUntil([&] { return A.GetGatheringState() == GatheringState::Complete; }, 5s));
  // Gathering is reported exactly twice: once when it starts and once when it completes.
  EXPECT_EQ(ra.gathering, (std::vector{GatheringState::Gathering, GatheringState::Complete}));
  ASSERT_FALSE(ra.candidates.empty());
  for (const Candidate& c : ra.candidates) {
    EXPECT_EQ(c.type, "host");
    EXPECT_EQ(c.protocol, "udp");
    EXPECT_TRUE(c.sdp.starts_with("candidate:")) << c.sdp;
    EXPECT_NE(c.sdp.find("127.0.0.1"), std::string::npos) << c.sdp;
  }
  const auto linesA = A.LocalCandidateLines();
  // LocalCandidateLines gives one SDP line per reported candidate.
  EXPECT_EQ(linesA.size(), ra.candidates.size());
  const uint8_t early[] = {0x80, 0};
  EXPECT_FALSE(A.Send(early));  // no pair to send on yet
  const Credentials ca = A.LocalCredentials();
  // Four and 22 characters are the ICE minimum lengths for ufrag and password.
  EXPECT_GE(ca.ufrag.size(), 4u);
  EXPECT_GE(ca.pwd.size(), 22u);

  ASSERT_TRUE(B.SetRemoteCredentials(ca.ufrag, ca.pwd));
  // Every one of A's lines must be accepted, since none is a duplicate, an mDNS name or another
  // component (compare the filter test).
  auto addedB = B.AddRemoteCandidates(linesA);
  ASSERT_TRUE(addedB);
  EXPECT_EQ(*addedB, linesA.size());
  ASSERT_TRUE(B.Gather());
  ASSERT_TRUE(IterateUntil([&] { return B.GetGatheringState() == GatheringState::Complete; }, 5s));

  const auto linesB = B.LocalCandidateLines();
  const Credentials cb = B.LocalCredentials();
  EXPECT_NE(cb.ufrag, ca.ufrag);
  ASSERT_TRUE(A.SetRemoteCredentials(cb.ufrag, cb.pwd));
  auto addedA = A.AddRemoteCandidates(linesB);
  ASSERT_TRUE(addedA);
  EXPECT_EQ(*addedA, linesB.size());

  // Ten seconds leaves room for connectivity checks on both sides. If it times out, both state
  // names are printed.
  ASSERT_TRUE(IterateUntil(
      [&] {
        return A.GetConnectionState() == ConnectionState::Connected &&
               B.GetConnectionState() == ConnectionState::Connected;
      },
      10s))
      << ToString(A.GetConnectionState()) << " / " << ToString(B.GetConnectionState());
  // A goes through Checking to Connected with no other state in between.
  EXPECT_EQ(ra.states, (std::vector{ConnectionState::Checking, ConnectionState::Connected}));

  const std::string fromA = "\x80 from a", fromB = "\x80 from b";
  ASSERT_TRUE(IterateUntil(
      [&] {
        // The controlled side may learn the selected pair a moment after the controller.
        if (rb.received.empty()) A.Send({reinterpret_cast<const uint8_t*>(fromA.data()), fromA.size()});
        if (ra.received.empty()) B.Send({reinterpret_cast<const uint8_t*>(fromB.data()), fromB.size()});
        return !ra.received.empty() && !rb.received.empty();
      },
      5s));
  EXPECT_EQ(rb.received.front(), fromA);
  EXPECT_EQ(ra.received.front(), fromB);

  // A direct pair: the socket is there for senders that batch packets themselves.
  const auto pair = A.GetSelectedPair();
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->localType, "host");
  EXPECT_EQ(pair->remoteAddress, "127.0.0.1");
  // In a candidate line the port is followed by " typ", so this finds the line of B's that the
  // selected remote port came from.
  const std::string portB = " " + std::to_string(pair->remotePort) + " typ";
  EXPECT_TRUE(std::any_of(linesB.begin(), linesB.end(),
                          [&](const std::string& l) { return l.find(portB) != std::string::npos; }));
  ASSERT_GE(pair->socketFd, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(pair->remotePort);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string direct = "\x80 direct";
  // Data sent straight on the agent's socket to B's port must reach B's listener, the same as data
  // sent through Send.
  ASSERT_EQ(sendto(pair->socketFd, direct.data(), direct.size(), 0,
                   reinterpret_cast<const sockaddr*>(&to), sizeof(to)),
            static_cast<ssize_t>(direct.size()));
  // rb.received already holds data from the exchange above, so back() is the newest arrival.
  ASSERT_TRUE(IterateUntil([&] { return rb.received.back() == direct; }, 2s));

  // A receive buffer sized for bursts, as far as the kernel allows.
  long rmemMax = 0;
  std::ifstream("/proc/sys/net/core/rmem_max") >> rmemMax;
  int receiveBuffer = 0;
  socklen_t optionLength = sizeof receiveBuffer;
  ASSERT_EQ(getsockopt(pair->socketFd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, &optionLength), 0);
  EXPECT_GE(receiveBuffer, std::min<long>(Agent::kReceiveBufferBytes, rmemMax));

  // A frame's worth in one batch, both ways: every datagram arrives whole and in order.
  for (auto [from, to] : {std::pair{&A, &rb}, std::pair{&B, &ra}}) {
    std::vector<std::string> frame;
    // Six datagrams of 1101 bytes and one of 301, each filled with its own letter, so that order
    // and boundaries show in the comparison.
    for (int i = 0; i < 7; ++i) frame.push_back("\x80" + std::string(i < 6 ? 1100 : 300, char('a' + i)));
    std::vector<std::span<const uint8_t>> views;
    for (const auto& d : frame) views.emplace_back(reinterpret_cast<const uint8_t*>(d.data()), d.size());
    const size_t before = to->received.size();
    // SendBatch returns how many datagrams it sent, and all seven must go.
    ASSERT_EQ(from->SendBatch(views), frame.size());
    ASSERT_TRUE(IterateUntil([&] { return to->received.size() >= before + frame.size(); }, 2s));
    // The new arrivals must equal the frame exactly: same count, same order, none merged or split.
    EXPECT_EQ(std::vector(to->received.begin() + before, to->received.end()), frame);
  }

  // Quiet for a while: keepalives flow and the peer's libnice swallows them.
  const size_t beforeA = ra.received.size(), beforeB = rb.received.size();
  // With keepaliveIdle at 100 ms, 400 ms of silence leaves room for several keepalives. The 1 s
  // limit only bounds the wait, so its result is not checked.
  const auto quietUntil = Clock::now() + 400ms;
  IterateUntil([&] { return Clock::now() > quietUntil; }, 1s);
  EXPECT_GT(A.KeepalivesSent(), 0u);
  EXPECT_GT(B.KeepalivesSent(), 0u);
  // Keepalives never reach OnDatagram, so the received counts stay the same.
  EXPECT_EQ(ra.received.size(), beforeA);
  EXPECT_EQ(rb.received.size(), beforeB);

  int closed = 0;
  // Close takes a callback that runs later from the context.
  A.Close([&] { ++closed; });
  B.Close([&] { ++closed; });
  A.Close([&] { ++closed; });  // idempotent
  // Calling Close a second time must not report Closed again.
  EXPECT_EQ(ra.states.back(), ConnectionState::Closed);
  EXPECT_EQ(std::count(ra.states.begin(), ra.states.end(), ConnectionState::Closed), 1);
  // Send fails once the agent is closed.
  EXPECT_FALSE(A.Send({reinterpret_cast<const uint8_t*>(fromA.data()), fromA.size()}));
  // The close callbacks run from the context, so the test iterates until two of them have run.
  ASSERT_TRUE(IterateUntil([&] { return closed == 2; }, 5s));
}

// A browser that hides its addresses offers only mDNS names, which we drop: the answerer then
// learns the peer from its checks (peer-reflexive) and still connects.
TEST_F(LoopbackAgents, ControlledSideWithoutRemoteCandidatesLearnsThePeerFromItsChecks) {
  Recorder browser, service;
  auto a = Agent::Create(context_, LoopbackConfig(true), browser);
  auto b = Agent::Create(context_, LoopbackConfig(false), service);
  ASSERT_TRUE(a && b);
  Agent& A = **a;
  Agent& B = **b;
  ASSERT_TRUE(A.Gather());
  ASSERT_TRUE(B.Gather());
  ASSERT_TRUE(IterateUntil(
      [&] {
        return A.GetGatheringState() == GatheringState::Complete &&
               B.GetGatheringState() == GatheringState::Complete;
      },
      5s));
  // Credentials go both ways; only candidates are kept from B.
  const Credentials ca = A.LocalCredentials(), cb = B.LocalCredentials();
  ASSERT_TRUE(A.SetRemoteCredentials(cb.ufrag, cb.pwd));
  ASSERT_TRUE(B.SetRemoteCredentials(ca.ufrag, ca.pwd));
  const std::vector<std::string> mdnsOnly = {
      "candidate:1 1 udp 2122260223 4b9f1a2c-0d3e-4f5a-8b6c-7d8e9f0a1b2c.local 50000 typ host"};
  // The only line is an mDNS name, so no line is accepted. value_or(99) makes a failed call fail
  // the check instead of passing as zero.
  EXPECT_EQ(B.AddRemoteCandidates(mdnsOnly).value_or(99), 0u);
  // A still gets B's real candidates, so A's checks reach B, and B learns A's address from them.
  ASSERT_TRUE(A.AddRemoteCandidates(B.LocalCandidateLines()));

  const std::string ping = "\x80 ping";
  ASSERT_TRUE(IterateUntil(
      [&] {
        // B can only send once it has learned a pair, so the send repeats until A receives it.
        if (browser.received.empty()) B.Send({reinterpret_cast<const uint8_t*>(ping.data()), ping.size()});
        return B.GetConnectionState() == ConnectionState::Connected && !browser.received.empty();
      },
      10s))
      << ToString(A.GetConnectionState()) << " / " << ToString(B.GetConnectionState());
  int closed = 0;
  A.Close([&] { ++closed; });
  B.Close([&] { ++closed; });
  ASSERT_TRUE(IterateUntil([&] { return closed == 2; }, 5s));
}

// The liveness clock wired to a real agent, on shortened timers: traffic keeps it connected,
// silence disconnects, a packet reconnects, and a peer that is gone fails it.
TEST_F(LoopbackAgents, SilenceDisconnectsAndThenFails) {
  Recorder ra, rb;
  AgentConfig configA = LoopbackConfig(true);
  // A goes Disconnected after 500 ms without application data, and Failed after 1500 ms.
  configA.disconnectedAfter = 500ms;
  configA.failedAfter = 1500ms;
  auto a = Agent::Create(context_, configA, ra);
  auto b = Agent::Create(context_, LoopbackConfig(false), rb);
  ASSERT_TRUE(a && b);
  Agent& A = **a;
  Agent& B = **b;
  ASSERT_TRUE(A.Gather());
  ASSERT_TRUE(B.Gather());
  ASSERT_TRUE(IterateUntil(
      [&] {
        return A.GetGatheringState() == GatheringState::Complete &&
               B.GetGatheringState() == GatheringState::Complete;
      },
      5s));
  const Credentials ca = A.LocalCredentials(), cb = B.LocalCredentials();
  ASSERT_TRUE(A.SetRemoteCredentials(cb.ufrag, cb.pwd));
  ASSERT_TRUE(B.SetRemoteCredentials(ca.ufrag, ca.pwd));
  ASSERT_TRUE(A.AddRemoteCandidates(B.LocalCandidateLines()));
  ASSERT_TRUE(B.AddRemoteCandidates(A.LocalCandidateLines()));
  ASSERT_TRUE(IterateUntil([&] { return !B.LocalCandidateLines().empty() &&
                                        A.GetConnectionState() == ConnectionState::Connected &&
                                        B.GetConnectionState() == ConnectionState::Connected; },
                           10s));
  const std::string beat = "\x80 beat";
  auto sendBeat = [&] { B.Send({reinterpret_cast<const uint8_t*>(beat.data()), beat.size()}); };

  // Traffic every ~50 ms for longer than the silence limit: no change.
  const auto busyUntil = Clock::now() + 1s;
  // Stepping nextBeat by 50 ms keeps the beats on a fixed grid even when an iteration runs late.
  auto nextBeat = Clock::now();
  IterateUntil(
      [&] {
        if (Clock::now() >= nextBeat) {
          sendBeat();
          nextBeat += 50ms;
        }
        return Clock::now() > busyUntil;
      },
      2s);
  EXPECT_FALSE(ra.received.empty());
  // One second of beats outlasts the 500 ms limit, so a Connected A here shows that traffic resets
  // its clock.
  EXPECT_EQ(A.GetConnectionState(), ConnectionState::Connected);

  // Once B stops sending data, A must reach Disconnected within the wait.
  ASSERT_TRUE(IterateUntil([&] { return A.GetConnectionState() == ConnectionState::Disconnected; }, 3s));
  // A single datagram is enough to bring A back to Connected.
  sendBeat();
  ASSERT_TRUE(IterateUntil([&] { return A.GetConnectionState() == ConnectionState::Connected; }, 3s));

  int closed = 0;
  // With B closed, A hears nothing: it goes Disconnected again and then Failed once failedAfter
  // has passed.
  B.Close([&] { ++closed; });
  ASSERT_TRUE(IterateUntil([&] { return A.GetConnectionState() == ConnectionState::Failed; }, 5s));
  A.Close([&] { ++closed; });
  // The full sequence, each state once and in order, including the second Disconnected on the way
  // to Failed.
  EXPECT_EQ(ra.states, (std::vector{ConnectionState::Checking, ConnectionState::Connected,
                                    ConnectionState::Disconnected, ConnectionState::Connected,
                                    ConnectionState::Disconnected, ConnectionState::Failed,
                                    ConnectionState::Closed}));
  EXPECT_TRUE(IterateUntil([&] { return closed == 2; }, 5s));
}

// The service closes a connection from inside its "failed" callback; the states must still
// arrive in order, each once.
TEST_F(LoopbackAgents, ClosingFromInsideTheFailedCallbackKeepsTheOrder) {
  struct Closer : Recorder {
    Agent* agent = nullptr;
    int released = 0;
    // Close is called before Failed is recorded. If Close reported Closed straight away, Closed
    // would be recorded ahead of Failed, so the expected order below needs that report to come
    // after this callback returns.
    void OnConnectionState(ConnectionState s) override {
      if (s == ConnectionState::Failed) agent->Close([this] { ++released; });
      Recorder::OnConnectionState(s);
    }
  } ra;
  Recorder rb;
  AgentConfig configA = LoopbackConfig(true);
  configA.disconnectedAfter = 100ms;
  configA.failedAfter = 200ms;
  // A 10 s keepalive idle with 100 ms and 200 ms liveness limits makes A's clock run out quickly.
  configA.keepaliveIdle = 10s;
  auto a = Agent::Create(context_, configA, ra);
  auto b = Agent::Create(context_, LoopbackConfig(false), rb);
  ASSERT_TRUE(a && b);
  // The Closer needs its agent before any Failed state can arrive.
  ra.agent = a->get();
  Agent& A = **a;
  Agent& B = **b;
  ASSERT_TRUE(A.Gather());
  ASSERT_TRUE(B.Gather());
  ASSERT_TRUE(IterateUntil(
      [&] {
        return A.GetGatheringState() == GatheringState::Complete &&
               B.GetGatheringState() == GatheringState::Complete;
      },
      5s));
  const Credentials ca = A.LocalCredentials(), cb = B.LocalCredentials();
  ASSERT_TRUE(A.SetRemoteCredentials(cb.ufrag, cb.pwd));
  ASSERT_TRUE(B.SetRemoteCredentials(ca.ufrag, ca.pwd));
  ASSERT_TRUE(A.AddRemoteCandidates(B.LocalCandidateLines()));
  ASSERT_TRUE(B.AddRemoteCandidates(A.LocalCandidateLines()));
  // B never sends application data, so A's liveness clock runs out.
  ASSERT_TRUE(IterateUntil([&] { return A.GetConnectionState() == ConnectionState::Closed; }, 10s));
  EXPECT_EQ(ra.states, (std::vector{ConnectionState::Checking, ConnectionState::Connected,
                                    ConnectionState::Disconnected, ConnectionState::Failed,
                                    ConnectionState::Closed}));
  // B's callback also bumps released, so a count of two means both agents have finished closing.
  B.Close([&] { ++ra.released; });
  EXPECT_TRUE(IterateUntil([&] { return ra.released == 2; }, 5s));
}

TEST_F(LoopbackAgents, RejectsUnusableConfiguration) {
  Recorder r;
  struct Case {
    const char* name;
    AgentConfig config;
  };
  std::vector<Case> cases;
  {
    AgentConfig c = LoopbackConfig(false);
    c.includeLoopback = false;  // loopback only when asked
    cases.push_back({"loopback not allowed", c});
  }
  {
    AgentConfig c = LoopbackConfig(false);
    c.localAddresses = {"not-an-ip"};
    cases.push_back({"bad local address", c});
  }
  {
    AgentConfig c = LoopbackConfig(false);
    // A STUN server given by host name rather than by address must be refused.
    c.configuration.iceServers = {{{"stun:stun.example.org:3478"}, "", ""}};
    cases.push_back({"host name", c});
  }
  {
    AgentConfig c = LoopbackConfig(false);
    c.configuration.iceServers = {{{"turn:127.0.0.1:3479"}, "", ""}};
    // A TURN server with an empty username and password must be refused.
    cases.push_back({"turn without credentials", c});
  }
  {
    AgentConfig c = LoopbackConfig(false);
    c.tick = 0ms;  // would spin the worker
    cases.push_back({"zero tick", c});
  }
  // Each case changes one field of a config that works in the other tests, so the failure can only
  // come from that field.
  for (Case& c : cases) {
    auto agent = Agent::Create(context_, std::move(c.config), r);
    EXPECT_FALSE(agent) << c.name;
  }
  // Let libnice finish closing what the failed attempts had started.
  IterateUntil([&] { return false; }, 50ms);
}

TEST_F(LoopbackAgents, RemoteCandidatesAreFilteredBeforeLibnice) {
  Recorder r;
  auto agent = Agent::Create(context_, LoopbackConfig(false), r);
  ASSERT_TRUE(agent);
  // Only the first of the four lines survives. The second repeats it, the third is an mDNS name,
  // and the fourth names component 2 in its second field.
  const std::vector<std::string> lines = {
      "candidate:1 1 udp 2122260223 127.0.0.1 40000 typ host",
      "candidate:1 1 udp 2122260223 127.0.0.1 40000 typ host",  // again, from a second m-line
      "candidate:2 1 udp 2122260223 0a1b2c3d-1111-2222-3333-444455556666.local 40001 typ host",
      "candidate:3 2 udp 2122260222 127.0.0.1 40002 typ host",
  };
  auto added = (*agent)->AddRemoteCandidates(lines);
  ASSERT_TRUE(added);
  EXPECT_EQ(*added, 1u);
  // An empty ufrag is refused.
  EXPECT_FALSE((*agent)->SetRemoteCredentials("", "x"));
}

TEST(LocalAddressesTest, LoopbackOnlyWhenAsked) {
  for (const std::string& ip : InterfaceAddresses(false)) EXPECT_FALSE(IsLoopback(ip)) << ip;
  const auto with = InterfaceAddresses(true);
  EXPECT_NE(std::find(with.begin(), with.end(), "127.0.0.1"), with.end());
  // IsLoopback covers the whole 127 block, IPv6 ::1 and IPv4-mapped loopback, and returns false
  // for text that does not parse.
  EXPECT_TRUE(IsLoopback("127.1.2.3"));
  EXPECT_TRUE(IsLoopback("::1"));
  EXPECT_TRUE(IsLoopback("::ffff:127.0.0.1"));
  EXPECT_FALSE(IsLoopback("10.0.0.1"));
  EXPECT_FALSE(IsLoopback("nonsense"));
}

}  // namespace
}  // namespace webrtc::ice
