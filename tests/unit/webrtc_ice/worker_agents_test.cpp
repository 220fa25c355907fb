// Two agents pinned to two workers, as peer connections run in the service: every agent call
// is posted to its worker and the test thread only waits for results.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "webrtc/ice/agent.hpp"
#include "webrtc/ice/worker.hpp"

namespace webrtc::ice {
namespace {

using namespace std::chrono_literals;

// Runs fn on the worker and waits for its result, bounded.
template <class Fn>
auto On(Worker& worker, Fn fn) -> std::invoke_result_t<Fn> {
  using R = std::invoke_result_t<Fn>;
  // The task sits behind a shared_ptr, so the posted closure holds only a handle to it. The future
  // carries the return value, or a thrown exception, back to the test thread.
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
  auto result = task->get_future();
  EXPECT_TRUE(worker.Post([task] { (*task)(); }));
  // A 5 s timeout is recorded as a failure, but get below still waits for the task.
  EXPECT_EQ(result.wait_for(5s), std::future_status::ready);
  return result.get();
}

// Lives on its agent's worker; the test thread sees only the promises.
struct Side : AgentListener {
  // Each side owns its own Worker, created with the given name.
  explicit Side(const char* name) : worker(name) {}
  ~Side() override {
    if (agent) Destroy();  // on its own thread even when the test stopped early
  }
  Worker worker;
  std::unique_ptr<Agent> agent;
  // Each promise is set from a listener callback on the worker. The saw flags keep connected and
  // received from a second set_value, which would throw.
  std::promise<void> gathered, connected, received, closed;
  bool sawConnected = false, sawDatagram = false;
  std::string firstDatagram;

  void OnLocalCandidate(const Candidate&) override {}
  void OnGatheringState(GatheringState s) override {
    if (s == GatheringState::Complete) gathered.set_value();
  }
  void OnConnectionState(ConnectionState s) override {
    if (s == ConnectionState::Connected && !sawConnected) {
      sawConnected = true;
      connected.set_value();
    }
  }
  void OnDatagram(std::span<const uint8_t> d) override {
    if (sawDatagram) return;
    sawDatagram = true;
    firstDatagram.assign(d.begin(), d.end());
    received.set_value();
  }

  bool Start(bool controlling) {
    return On(worker, [this, controlling] {
      AgentConfig c;
      c.localAddresses = {"127.0.0.1"};
      c.includeLoopback = true;
      c.controlling = controlling;
      // The agent is created on the worker, with the worker's context and this Side as its
      // listener.
      auto created = Agent::Create(worker.Context(), std::move(c), *this);
      if (!created) return false;
      agent = std::move(*created);
      // Start succeeds only when both creation and the gather request succeed. Completion arrives
      // later through gathered.
      return agent->Gather().has_value();
    });
  }
  std::pair<Credentials, std::vector<std::string>> Local() {
    return On(worker, [this] { return std::pair(agent->LocalCredentials(), agent->LocalCandidateLines()); });
  }
  bool Remote(const std::pair<Credentials, std::vector<std::string>>& peer) {
    return On(worker, [this, peer] {
      // Needs the credentials set and at least one remote candidate added. An error from
      // AddRemoteCandidates counts as zero.
      return agent->SetRemoteCredentials(peer.first.ufrag, peer.first.pwd).has_value() &&
             agent->AddRemoteCandidates(peer.second).value_or(0) > 0;
    });
  }
  void Send(std::string text) {
    // Posted without waiting, because the test loop resends often. The text is captured by value,
    // so it outlives the caller's argument.
    worker.Post([this, text] {
      agent->Send({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
    });
  }
  void Close() {
    On(worker, [this] {
      // The closed promise is set from the agent's close callback. The test, not this method,
      // waits for it.
      agent->Close([this] { closed.set_value(); });
      return 0;
    });
  }
  void Destroy() {
    On(worker, [this] {
      // The agent is destroyed on its own worker thread, like every other agent call.
      agent.reset();
      return 0;
    });
  }
};

TEST(WorkerAgentsTest, ConnectAcrossTwoWorkers) {
  Side a("ice-a"), b("ice-b");
  ASSERT_TRUE(a.Start(true));
  ASSERT_TRUE(b.Start(false));
  ASSERT_EQ(a.gathered.get_future().wait_for(5s), std::future_status::ready);
  ASSERT_EQ(b.gathered.get_future().wait_for(5s), std::future_status::ready);

  // Each side takes the other's credentials and candidate lines, which are read on the other
  // side's worker.
  ASSERT_TRUE(a.Remote(b.Local()));
  ASSERT_TRUE(b.Remote(a.Local()));
  ASSERT_EQ(a.connected.get_future().wait_for(10s), std::future_status::ready);
  ASSERT_EQ(b.connected.get_future().wait_for(10s), std::future_status::ready);

  auto gotA = a.received.get_future();
  auto gotB = b.received.get_future();
  // A zero wait only polls whether the future is ready, without blocking.
  auto ready = [](std::future<void>& f) { return f.wait_for(0ms) == std::future_status::ready; };
  const auto deadline = Clock::now() + 5s;
  while (!(ready(gotA) && ready(gotB)) && Clock::now() < deadline) {
    // Resend until it lands: the controlled side may select its pair a moment later.
    if (!ready(gotB)) a.Send("\x80 to b");
    if (!ready(gotA)) b.Send("\x80 to a");
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(gotA.wait_for(0ms), std::future_status::ready);
  ASSERT_EQ(gotB.wait_for(0ms), std::future_status::ready);
  // firstDatagram is written on the worker, so it is read there too.
  EXPECT_EQ(On(a.worker, [&] { return a.firstDatagram; }), "\x80 to a");
  EXPECT_EQ(On(b.worker, [&] { return b.firstDatagram; }), "\x80 to b");

  a.Close();
  b.Close();
  EXPECT_EQ(a.closed.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_EQ(b.closed.get_future().wait_for(5s), std::future_status::ready);
  // Destroying after both closes leaves ~Side with no agent, so it does nothing more.
  a.Destroy();
  b.Destroy();
}

}  // namespace
}  // namespace webrtc::ice
