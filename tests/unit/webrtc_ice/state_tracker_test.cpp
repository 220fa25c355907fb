/*
 * Drives StateTracker through scripted timelines of libnice states, received packets, timer ticks
 * and close calls, checking after each step which ConnectionState it reports, if any. The
 * scenarios fix the rules: libnice Connecting maps to checking, and Connected or Ready map to
 * connected. After connecting, 5 s without a received packet reports disconnected and 30 s reports
 * failed. Traffic, not libnice, revives a disconnected connection. Once failed, packets and
 * libnice changes are ignored, and once closed, everything is. KeepaliveTimer's idle period and
 * the W3C state names are tested as well.
 */
#include "webrtc/ice/state_tracker.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace webrtc::ice {
namespace {

using std::chrono::milliseconds;
using CS = ConnectionState;

enum class Ev { Nice, Rx, Tick, Close };

// One scripted event: its kind, its time in milliseconds after the scenario base, the libnice
// state (for Nice events only) and the report it must produce.
struct Step {
  Ev ev;
  int atMs;
  NiceState nice;                // for Ev::Nice
  std::optional<CS> reported;    // what the tracker must report (nullopt: no change)
};

Step N(int at, NiceState s, std::optional<CS> r = std::nullopt) { return {Ev::Nice, at, s, r}; }
Step Rx(int at, std::optional<CS> r = std::nullopt) { return {Ev::Rx, at, {}, r}; }
Step T(int at, std::optional<CS> r = std::nullopt) { return {Ev::Tick, at, {}, r}; }
Step C(int at, std::optional<CS> r) { return {Ev::Close, at, {}, r}; }

struct Scenario {
  const char* name;
  std::vector<Step> steps;
};

void RunScenario(const Scenario& s) {
  StateTracker t;
  // Every time is built from this fixed base, so the run never depends on the real clock, only on
  // the offsets.
  const Clock::time_point base{std::chrono::hours(1)};
  for (size_t i = 0; i < s.steps.size(); ++i) {
    const Step& st = s.steps[i];
    const auto now = base + milliseconds(st.atMs);
    std::optional<CS> got;
    switch (st.ev) {
      case Ev::Nice: got = t.OnNiceState(st.nice, now); break;
      case Ev::Rx: got = t.OnReceived(now); break;
      case Ev::Tick: got = t.OnTick(now); break;
      case Ev::Close: got = t.OnClose(); break;
    }
    // nullopt means the step must report nothing, so an extra report fails just as a missing one
    // does.
    EXPECT_EQ(got, st.reported) << s.name << ", step " << i << " got "
                                << (got ? ToString(*got) : "nothing");
  }
}

TEST(StateTrackerTest, Scenarios) {
  using NS = NiceState;
  // Timing traced in the second scenario: connected starts at 0, so the tick at 5000 is exactly 5
  // s and stays quiet, while 5001 reports disconnected. The packet at 7000 reconnects and restarts
  // the count, so 11999 stays quiet and 12001 disconnects again. In the fifth scenario, 30000
  // stays quiet and 30001 fails.
  const Scenario scenarios[] = {
      {"gathering is still new, checks are checking, success is connected",
       {N(0, NS::Gathering), N(10, NS::Connecting, CS::Checking), N(20, NS::Connected, CS::Connected),
        N(30, NS::Ready), T(40)}},
      {"5 s of silence disconnects, a packet reconnects",
       {N(0, NS::Connecting, CS::Checking), N(0, NS::Ready, CS::Connected), T(5000),
        T(5001, CS::Disconnected), T(6000), Rx(7000, CS::Connected), T(11999),
        T(12001, CS::Disconnected)}},
      {"traffic keeps it connected",
       {N(0, NS::Connected, CS::Connected), Rx(4000), T(8999), Rx(9000), T(13999)}},
      {"the silence counts from connecting, not from earlier packets",
       {N(0, NS::Connecting, CS::Checking), Rx(100), N(4000, NS::Connected, CS::Connected),
        T(8999), T(9001, CS::Disconnected)}},
      {"30 s of silence fails, and failed is final",
       {N(0, NS::Connected, CS::Connected), T(5500, CS::Disconnected), T(30000),
        T(30001, CS::Failed), Rx(30100), N(30200, NS::Ready), T(60000)}},
      {"a tick that comes late goes straight to failed",
       {N(0, NS::Connected, CS::Connected), T(31000, CS::Failed)}},
      {"libnice failure fails at once",
       {N(0, NS::Connecting, CS::Checking), N(900, NS::Failed, CS::Failed)}},
      {"libnice failure while connected",
       {N(0, NS::Ready, CS::Connected), N(100, NS::Failed, CS::Failed)}},
      {"libnice going back to checks does not hide a live connection",
       {N(0, NS::Ready, CS::Connected), N(100, NS::Connecting), T(200)}},
      {"libnice success does not revive a silent connection; only traffic does",
       {N(0, NS::Ready, CS::Connected), T(6000, CS::Disconnected), N(6100, NS::Ready),
        Rx(6200, CS::Connected)}},
      {"no liveness timeout before a connection exists",
       {N(0, NS::Connecting, CS::Checking), T(60000)}},
      {"close from any state, once",
       {N(0, NS::Ready, CS::Connected), C(10, CS::Closed), C(20, std::nullopt), Rx(30),
        T(40000), N(50, NS::Failed)}},
      {"close after failure",
       {N(0, NS::Failed, CS::Failed), C(10, CS::Closed)}},
  };
  for (const Scenario& s : scenarios) RunScenario(s);
}

TEST(KeepaliveTimerTest, DueAfterIdlePeriod) {
  KeepaliveTimer k(milliseconds(1500));
  const Clock::time_point t0{std::chrono::hours(1)};
  // A timer that has never sent anything is due at once.
  EXPECT_TRUE(k.Due(t0));  // nothing sent yet
  k.OnSent(t0);
  EXPECT_FALSE(k.Due(t0 + milliseconds(1499)));
  // The timer is due at exactly 1500 ms, not only after it.
  EXPECT_TRUE(k.Due(t0 + milliseconds(1500)));
  // Sending at 1000 moves the idle start, so at 2000 only 1000 ms have passed.
  k.OnSent(t0 + milliseconds(1000));  // media counts as traffic
  EXPECT_FALSE(k.Due(t0 + milliseconds(2000)));
}

TEST(StateNamesTest, W3CNames) {
  EXPECT_EQ(ToString(CS::New), "new");
  EXPECT_EQ(ToString(CS::Checking), "checking");
  EXPECT_EQ(ToString(CS::Connected), "connected");
  EXPECT_EQ(ToString(CS::Completed), "completed");
  EXPECT_EQ(ToString(CS::Disconnected), "disconnected");
  EXPECT_EQ(ToString(CS::Failed), "failed");
  EXPECT_EQ(ToString(CS::Closed), "closed");
  EXPECT_EQ(ToString(GatheringState::Gathering), "gathering");
  EXPECT_EQ(ToString(GatheringState::Complete), "complete");
}

}  // namespace
}  // namespace webrtc::ice
