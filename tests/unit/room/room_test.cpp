/*
 * Tests the stream room on its own: a new room's empty state, setters that replace the publisher,
 * tracks and subscribers without closing them, closing and removing subscribers with their log
 * events, sending PLI packets to the publisher's video tracks, the JSON form of a summary, and the
 * debounce timer. Log output is read back through LogCapture as parsed JSON events. The debounce
 * tests run the room's executor on its own thread through Loop and measure real elapsed time, so
 * their bounds are loose.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "auth/support.hpp"
#include "reqid/reqid.hpp"
#include "room/fakes.hpp"
#include "room/pli.hpp"
#include "room/room.hpp"

namespace {

using namespace std::chrono_literals;
using webrtc::MediaKind;

std::shared_ptr<fakes::RemoteTrack> Remote(MediaKind k, uint32_t ssrc) {
  return std::make_shared<fakes::RemoteTrack>(k, ssrc);
}

TEST(RoomJSON, FourMembersInOrderWithApiEscaping) {
  // TZ is set to UTC before formatting so the createdAt strings below do not depend on the
  // machine's zone.
  setenv("TZ", "UTC", 1);
  tzset();
  const base::SystemTime t{std::chrono::seconds(1'700'000'000) + std::chrono::milliseconds(500)};
  const struct {
    room::RoomSummary s;
    const char* want;
  } cases[] = {
      {{"abc", "t1", base::SystemTime{std::chrono::seconds(1'700'000'000)}, false},
       R"({"id":"abc","tenantId":"t1","createdAt":"2023-11-14T22:13:20Z","isActive":false})"},
      {{"<a&b>", "\"t\"", t, true},
       R"({"id":"\u003ca\u0026b\u003e","tenantId":"\"t\"","createdAt":"2023-11-14T22:13:20.5Z","isActive":true})"},
  };
  for (const auto& c : cases) {
    base::JsonWriter w(base::JsonEscape::Api);
    c.s.WriteJSON(w);
    EXPECT_EQ(w.str(), c.want);
  }
}

TEST(StreamRoom, NewRoomIsEmptyAndInactive) {
  boost::asio::io_context io;
  const auto before = std::chrono::system_clock::now();
  auto r = room::New("r1", "t1", io.get_executor());
  EXPECT_EQ(r->ID, "r1");
  EXPECT_EQ(r->TenantID, "t1");
  // CreatedAt is stamped at construction, so it is not earlier than the clock read just before.
  EXPECT_GE(r->CreatedAt, before);
  EXPECT_FALSE(r->GetIsActive());
  EXPECT_EQ(r->GetPublisher(), nullptr);
  EXPECT_EQ(r->GetTracks(), room::StreamRoom::TrackPair{});
  EXPECT_EQ(r->GetSubscriberCount(), 0u);
  EXPECT_FALSE(r->TrackReadyCh()->Fired());
  const auto s = r->Summary();
  EXPECT_EQ(s.ID, "r1");
  EXPECT_FALSE(s.IsActive);
}

TEST(StreamRoom, SettersReplaceWithoutClosing) {
  boost::asio::io_context io;
  auto r = room::New("r1", "t1", io.get_executor());
  auto first = std::make_shared<fakes::PeerConnection>();
  auto second = std::make_shared<fakes::PeerConnection>();
  r->SetPublisher(first);
  // Replacing the publisher leaves the first connection open; the room does not close it.
  r->SetPublisher(second);
  EXPECT_EQ(r->GetPublisher(), second);
  EXPECT_EQ(first->closes, 0);

  auto v = std::make_shared<fakes::SampleTrack>("v", MediaKind::Video);
  auto a = std::make_shared<fakes::RTPTrack>("a", MediaKind::Audio);
  r->SetVideoTrack(v);
  r->SetAudioTrack(a);
  EXPECT_EQ(r->GetVideoTrack(), v);
  EXPECT_EQ(r->GetAudioTrack(), a);
  EXPECT_EQ(r->GetTracks(), (room::StreamRoom::TrackPair{v, a}));
  r->SetActive(true);
  EXPECT_TRUE(r->GetIsActive());
  EXPECT_TRUE(r->Summary().IsActive);
}

TEST(StreamRoom, Subscribers) {
  testsupport::LogCapture logs;
  boost::asio::io_context io;
  auto r = room::New("r1", "t1", io.get_executor());
  auto a = std::make_shared<fakes::PeerConnection>();
  auto b = std::make_shared<fakes::PeerConnection>();
  auto b2 = std::make_shared<fakes::PeerConnection>();
  r->AddSubscriber("a", a);
  r->AddSubscriber("b", b);
  r->AddSubscriber("b", b2);  // replaces without closing
  EXPECT_EQ(b->closes, 0);
  EXPECT_EQ(r->GetSubscriberCount(), 2u);

  // Removing an unknown id is a no-op: no entry is dropped and no connection closed.
  r->RemoveSubscriber("nobody");
  EXPECT_EQ(r->GetSubscriberCount(), 2u);
  EXPECT_EQ(a->closes + b2->closes, 0);

  // CloseAllSubscribers closes each connection once but keeps the entries, and logs one DEBUG
  // event per subscriber carrying the room id passed in rather than the room's own ID, with no
  // request id since no context is given.
  r->CloseAllSubscribers("room-arg");
  EXPECT_EQ(a->closes, 1);
  EXPECT_EQ(b2->closes, 1);
  EXPECT_EQ(r->GetSubscriberCount(), 2u) << "entries stay until each viewer is removed";
  const auto lines = logs.Events("room.peer.removed");
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& l : lines) {
    EXPECT_EQ(l["level"], "DEBUG");
    EXPECT_EQ(l["message"], "Closing subscriber: publisher left room");
    EXPECT_EQ(l["meta"]["roomId"], "room-arg");
    EXPECT_FALSE(l.contains("requestId"));
  }
  // Concatenating the two subscriber ids checks that the events come in the order "a" then "b".
  EXPECT_EQ(lines[0]["meta"]["subscriberId"].get<std::string>() + lines[1]["meta"]["subscriberId"].get<std::string>(),
            "ab");

  // RemoveSubscriber closes the connection again, so "a", already closed once above, reaches two
  // closes, and it drops the entry.
  r->RemoveSubscriber("a");
  EXPECT_EQ(a->closes, 2);
  EXPECT_EQ(r->GetSubscriberCount(), 1u);
}

TEST(DispatchKeyFrame, OnePLIPerVideoTrack) {
  testsupport::LogCapture logs;
  boost::asio::io_context io;
  auto r = room::New("r1", "t1", io.get_executor());
  const auto ctx = reqid::WithRequestID({}, "req-7");

  r->DispatchKeyFrame(ctx, "sub-0");  // no publisher: nothing at all
  EXPECT_TRUE(logs.Lines().empty());

  // The publisher's remote tracks include a null entry and an audio track; only the video track
  // gets a PLI, so there is exactly one write attempt.
  auto pub = std::make_shared<fakes::PeerConnection>(std::vector<std::shared_ptr<webrtc::TrackRemote>>{
      nullptr, Remote(MediaKind::Audio, 5), Remote(MediaKind::Video, 0x11223344)});
  r->SetPublisher(pub);
  r->DispatchKeyFrame(ctx, "sub-1");

  // Laid out as in the PLI test below, with the sender field zero and the video track's SSRC in
  // the last four bytes.
  const std::vector<uint8_t> want = {0x81, 0xce, 0x00, 0x02, 0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44};
  ASSERT_EQ(pub->Attempts().size(), 1u);
  EXPECT_EQ(pub->Attempts()[0], want);
  const auto sent = logs.Events("stream.peer.pli.dispatched");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["level"], "DEBUG");
  EXPECT_EQ(sent[0]["message"], "PLI dispatched");
  // The request id put on the context by WithRequestID is carried into the event.
  EXPECT_EQ(sent[0]["requestId"], "req-7");
  EXPECT_EQ(sent[0]["meta"], (nlohmann::json{{"roomId", "r1"}, {"subscriberId", "sub-1"}, {"ssrc", 0x11223344u}}));
}

TEST(DispatchKeyFrame, FailedWriteIsLoggedAndTheNextTrackStillServed) {
  testsupport::LogCapture logs;
  boost::asio::io_context io;
  auto r = room::New("r1", "t1", io.get_executor());
  auto pub = std::make_shared<fakes::PeerConnection>(std::vector<std::shared_ptr<webrtc::TrackRemote>>{
      Remote(MediaKind::Video, 0xfffffffe), Remote(MediaKind::Video, 7)});
  // The first write fails, yet the loop still goes on to the second video track, so two attempts
  // are recorded along with one WARN event holding the error and one dispatched event.
  pub->FailWrites(1);
  r->SetPublisher(pub);
  r->DispatchKeyFrame({}, "sub-2");

  ASSERT_EQ(pub->Attempts().size(), 2u);
  EXPECT_EQ(pub->Attempts()[1], (std::vector<uint8_t>{0x81, 0xce, 0, 2, 0, 0, 0, 0, 0, 0, 0, 7}));
  const auto failed = logs.Events("stream.peer.pli.failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["level"], "WARN");
  EXPECT_EQ(failed[0]["message"], "Failed to dispatch PLI");
  EXPECT_EQ(failed[0]["meta"]["ssrc"], 0xfffffffeu) << "unsigned, not negative";
  EXPECT_EQ(failed[0]["meta"]["subscriberId"], "sub-2");
  EXPECT_EQ(failed[0]["error"]["message"], "connection closed");
  EXPECT_EQ(logs.Events("stream.peer.pli.dispatched").size(), 1u);
}

TEST(PLI, SenderAndMediaSSRC) {
  // BuildPLI is constexpr; the sender SSRC fills bytes 4 to 7 and the media SSRC bytes 8 to 11,
  // most significant byte first, as the 0x01020304 and 0xa0b0c0d0 values show.
  constexpr auto p = room::BuildPLI(0x01020304, 0xa0b0c0d0);
  EXPECT_EQ(std::vector<uint8_t>(p.begin(), p.end()),
            (std::vector<uint8_t>{0x81, 206, 0, 2, 1, 2, 3, 4, 0xa0, 0xb0, 0xc0, 0xd0}));
}

// Runs an io_context on a thread of its own for the debounce timers.
class Loop {
 public:
  // The work guard keeps run from returning while no timer is pending, so the thread stays ready
  // for timers the test sets later.
  Loop() : guard_(io_.get_executor()), thread_([this] { io_.run(); }) {}
  ~Loop() {
    // The guard is released and the context stopped so run returns even with timers still queued;
    // the thread is joined before io_ is destroyed.
    guard_.reset();
    io_.stop();
    thread_.join();
  }
  boost::asio::any_io_executor executor() { return io_.get_executor(); }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::thread thread_;
};

// Records the time of each callback under a mutex, since callbacks run on the loop thread while
// the test thread reads the count.
struct Calls {
  std::mutex mu;
  std::vector<std::chrono::steady_clock::time_point> at;
  std::function<void()> callback() {
    return [this] {
      std::lock_guard lk(mu);
      at.push_back(std::chrono::steady_clock::now());
    };
  }
  size_t count() {
    std::lock_guard lk(mu);
    return at.size();
  }
};

TEST(ResetTrackDebounce, BurstGivesOneCallbackAfterTheLastReset) {
  Loop loop;
  auto r = room::New("r1", "t1", loop.executor());
  Calls calls;
  // Three resets 100 ms apart must give one callback no sooner than 280 ms after the last reset,
  // so each reset restarts the wait rather than the first one firing.
  for (int i = 0; i < 3; ++i) {
    if (i > 0) std::this_thread::sleep_for(100ms);
    r->ResetTrackDebounce(calls.callback());
  }
  const auto last = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(900ms);
  ASSERT_EQ(calls.count(), 1u);
  const auto after = calls.at[0] - last;
  EXPECT_GE(after, 280ms);
  EXPECT_LT(after, 800ms);
}

TEST(ResetTrackDebounce, ResetAfterFiringRunsAgain) {
  Loop loop;
  auto r = room::New("r1", "t1", loop.executor());
  Calls calls;
  r->ResetTrackDebounce(calls.callback());
  // Two calls mean the first timer fired within the 400 ms gap and that a reset after firing arms
  // a new timer.
  std::this_thread::sleep_for(400ms);
  r->ResetTrackDebounce(calls.callback());
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(calls.count(), 2u);
}

TEST(ResetTrackDebounce, ConcurrentResetsLeaveOneTimer) {
  Loop loop;
  auto r = room::New("r1", "t1", loop.executor());
  Calls calls;
  std::vector<std::thread> threads;
  // Four threads make 200 resets in all, yet only one timer may survive, so exactly one callback
  // runs.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) r->ResetTrackDebounce(calls.callback());
    });
  }
  for (auto& t : threads) t.join();
  std::this_thread::sleep_for(800ms);
  EXPECT_EQ(calls.count(), 1u);
}

TEST(ResetTrackDebounce, CallbackCanUseTheRoom) {
  // The usual callback takes the room's lock: it must not run under it.
  Loop loop;
  auto r = room::New("r1", "t1", loop.executor());
  std::atomic<bool> done{false};
  r->ResetTrackDebounce([&] {
    r->SetActive(true);
    r->SignalTrackReady();
    done = true;
  });
  // Polls for up to two seconds, 100 times 20 ms, so a callback that deadlocks fails the test
  // instead of hanging it.
  for (int i = 0; i < 100 && !done; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(done);
  EXPECT_TRUE(r->GetIsActive());
  EXPECT_TRUE(r->TrackReadyCh()->Fired());
}

}  // namespace
