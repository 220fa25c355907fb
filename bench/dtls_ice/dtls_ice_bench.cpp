// Connection set-up costs: CPU per DTLS-SRTP handshake (both ends in memory, no network),
// ICE gathering time on loopback with and without an unanswering STUN server, and the time
// two agents on loopback need to connect. Every loop is bounded; traffic stays on 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "webrtc/dtls/transport.hpp"
#include "webrtc/ice/agent.hpp"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Process CPU time, which covers every thread, unlike the thread clock the other benchmarks use.
double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Queues each datagram a transport wants to send, for the driver loop to hand to the peer, and
// records whether the handshake connected.
struct Queue : webrtc::dtls::TransportListener {
  std::deque<std::vector<uint8_t>> out;
  bool connected = false;
  void OnDtlsSend(std::span<const uint8_t> d) override { out.emplace_back(d.begin(), d.end()); }
  void OnDtlsConnected(const webrtc::dtls::SrtpKeys&) override { connected = true; }
  void OnDtlsFailed(const base::Error& e) override { std::fprintf(stderr, "%s\n", e.Message().c_str()); }
  void OnDtlsClosed() override {}
};

// Both certificates are generated once, outside the timed loop. Each round makes a fresh client
// and server, each pinned to the other's fingerprint, and moves datagrams between them in memory.
void BenchDtls() {
  using namespace webrtc::dtls;
  auto clientCert = *Certificate::Generate();
  auto serverCert = *Certificate::Generate();
  constexpr int kRounds = 200;
  int ok = 0;
  size_t datagrams = 0, bytes = 0;
  const double cpu0 = CpuSeconds();
  const auto wall0 = Clock::now();
  for (int i = 0; i < kRounds; ++i) {
    Queue qc, qs;
    auto client = *Transport::Create({Role::Client, clientCert, serverCert->GetFingerprint()}, qc);
    auto server = *Transport::Create({Role::Server, serverCert, clientCert->GetFingerprint()}, qs);
    client->Start();
    // Each queue is swapped out before delivery, so it then holds only what the deliveries
    // produce. The loop ends when both queues are empty or after 20 steps.
    for (int step = 0; step < 20 && (!qc.out.empty() || !qs.out.empty()); ++step) {
      for (auto* q : {&qc, &qs}) {
        std::deque<std::vector<uint8_t>> batch;
        batch.swap(q->out);
        for (auto& d : batch) {
          ++datagrams;
          bytes += d.size();
          (q == &qc ? *server : *client).HandleDatagram(d);
        }
      }
    }
    // A round counts as ok only when both ends reported connected.
    ok += qc.connected && qs.connected;
  }
  const double cpu = CpuSeconds() - cpu0;
  const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
  // CPU time covers both ends. For example, 0.4 s over 200 rounds is 2000 us per handshake, or 500
  // handshakes per second per core.
  std::printf("dtls handshake (client+server, P-256, in memory): %d/%d ok, %.0f us CPU per "
              "handshake, %.0f handshakes/s/core, %.1f datagrams and %.0f bytes per handshake "
              "(wall %.2f s)\n",
              ok, kRounds, cpu / kRounds * 1e6, kRounds / cpu,
              static_cast<double>(datagrams) / kRounds, static_cast<double>(bytes) / kRounds, wall);
  const double g0 = CpuSeconds();
  // Only the time is measured; the generated certificates are discarded.
  for (int i = 0; i < 50; ++i) (void)Certificate::Generate();
  std::printf("certificate generation: %.0f us CPU each\n", (CpuSeconds() - g0) / 50 * 1e6);
}

// `connected` stays true once reached. `complete` follows the latest gathering state.
struct Events : webrtc::ice::AgentListener {
  bool complete = false, connected = false;
  void OnLocalCandidate(const webrtc::ice::Candidate&) override {}
  void OnGatheringState(webrtc::ice::GatheringState s) override {
    complete = s == webrtc::ice::GatheringState::Complete;
  }
  void OnConnectionState(webrtc::ice::ConnectionState s) override {
    connected = connected || s == webrtc::ice::ConnectionState::Connected;
  }
  void OnDatagram(std::span<const uint8_t>) override {}
};

// Runs the GLib context without blocking until `done` holds, returning false once the deadline
// passes. When nothing was dispatched, it sleeps 200 us instead of spinning. A predicate that is
// already true returns at once.
template <class Pred>
bool Iterate(GMainContext* ctx, Pred done, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    if (!g_main_context_iteration(ctx, FALSE)) std::this_thread::sleep_for(200us);
  }
  return true;
}

webrtc::ice::AgentConfig Loopback(bool controlling) {
  webrtc::ice::AgentConfig c;
  c.localAddresses = {"127.0.0.1"};
  c.includeLoopback = true;
  c.controlling = controlling;
  return c;
}

// A UDP socket on loopback that never answers: a STUN server that is down or filtered.
int SilentServer(uint16_t& port) {
  // Binding to port 0 lets the kernel choose a free port, which getsockname reads back. The socket
  // is never read, so STUN requests to it get no answer.
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t len = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

// Returns the wall-clock milliseconds from Gather until gathering completes. It returns -1 if
// creation fails, Gather fails, or 15 s pass. Closing is waited for outside the measured span, so
// the agent's pending work ends before it leaves scope.
double GatherMs(GMainContext* ctx, webrtc::ice::AgentConfig config) {
  Events ev;
  auto agent = webrtc::ice::Agent::Create(ctx, std::move(config), ev);
  if (!agent) return -1;
  const auto t0 = Clock::now();
  if (!(*agent)->Gather()) return -1;
  if (!Iterate(ctx, [&] { return ev.complete; }, 15s)) return -1;
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  bool closed = false;
  (*agent)->Close([&] { closed = true; });
  Iterate(ctx, [&] { return closed; }, 5s);
  return ms;
}

void BenchIce() {
  // A fresh context is made the thread default for the whole benchmark and passed to every agent.
  GMainContext* ctx = g_main_context_new();
  g_main_context_push_thread_default(ctx);

  std::vector<double> host;
  // The 20 runs are sorted and index 10 is reported as the median. Any -1 failures sort to the
  // front.
  for (int i = 0; i < 20; ++i) host.push_back(GatherMs(ctx, Loopback(false)));
  std::sort(host.begin(), host.end());
  std::printf("ice gathering, host only on loopback: median %.2f ms, max %.2f ms (20 runs)\n",
              host[host.size() / 2], host.back());

  uint16_t port = 0;
  const int fd = SilentServer(port);
  // With a silent server, gathering waits on the STUN timeout, so each timeout value gets a single
  // measurement.
  for (int timeout : {200, 500}) {
    auto c = Loopback(false);
    c.configuration.iceServers = {{{"stun:127.0.0.1:" + std::to_string(port)}, "", ""}};
    c.stunInitialTimeout = std::chrono::milliseconds(timeout);
    std::printf("ice gathering with a silent STUN server, stun-initial-timeout %d ms: %.0f ms\n",
                timeout, GatherMs(ctx, c));
  }
  // The socket stays open until both runs finish, so its port stays bound and the requests are
  // dropped rather than refused.
  close(fd);

  std::vector<double> connect;
  for (int i = 0; i < 20; ++i) {
    Events ea, eb;
    // One agent is controlling and the other controlled, as an ICE pair needs.
    auto a = std::move(*webrtc::ice::Agent::Create(ctx, Loopback(true), ea));
    auto b = std::move(*webrtc::ice::Agent::Create(ctx, Loopback(false), eb));
    (void)a->Gather();
    (void)b->Gather();
    // Candidates are exchanged only after both agents finish gathering, so the candidate lines are
    // complete. `t0` is taken afterwards, so connect time excludes gathering.
    Iterate(ctx, [&] { return ea.complete && eb.complete; }, 5s);
    const auto t0 = Clock::now();
    // Credentials and candidates are exchanged directly in process, with no signaling channel.
    const auto ca = a->LocalCredentials(), cb = b->LocalCredentials();
    (void)a->SetRemoteCredentials(cb.ufrag, cb.pwd);
    (void)b->SetRemoteCredentials(ca.ufrag, ca.pwd);
    (void)a->AddRemoteCandidates(b->LocalCandidateLines());
    (void)b->AddRemoteCandidates(a->LocalCandidateLines());
    // Only runs where both agents connected within 10 s are recorded; the count is printed out of
    // 20.
    if (Iterate(ctx, [&] { return ea.connected && eb.connected; }, 10s)) {
      connect.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    int closed = 0;
    a->Close([&] { ++closed; });
    b->Close([&] { ++closed; });
    // Waits for both close callbacks before the agents are destroyed.
    Iterate(ctx, [&] { return closed == 2; }, 5s);
  }
  std::sort(connect.begin(), connect.end());
  // If no run connected, nothing is printed.
  if (!connect.empty()) {
    std::printf("ice connect of two agents on loopback (both connected): median %.1f ms, "
                "max %.1f ms (%zu/20 runs)\n",
                connect[connect.size() / 2], connect.back(), connect.size());
  }
  // Popped before unref, in the reverse order of setup.
  g_main_context_pop_thread_default(ctx);
  g_main_context_unref(ctx);
}

}  // namespace

int main() {
  BenchDtls();
  BenchIce();
  return 0;
}
