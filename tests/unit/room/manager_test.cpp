/*
 * Exercises the room manager: creating rooms under tenants, looking them up, listing per-tenant
 * summaries and stopping rooms. Each test builds its own manager on a fresh io_context but reads
 * one process-wide active-sessions gauge, so it first reads a baseline and then checks that each
 * successful create adds one and each successful stop removes one. StopRoom is checked for tenant
 * isolation, for teardown of the publisher, tracks and viewers, and for waking coroutines blocked
 * on the room's track-ready signal.
 */
#include <gtest/gtest.h>

#include <barrier>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <thread>

#include "auth/support.hpp"
#include "metrics/metrics.hpp"
#include "room/fakes.hpp"
#include "room/manager.hpp"

namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// Reads the gauge through a free function rather than through a manager, so its value carries over
// between tests and only differences from a baseline are compared.
double Gauge() { return metrics::ActiveSessions().Value(); }

TEST(Manager, CreateGetListAndIdsAreGlobal) {
  asio::io_context io;
  auto m = room::NewManager(io.get_executor());
  const double g0 = Gauge();
  auto a = m->CreateRoom("a", "t1");
  ASSERT_TRUE(a);
  ASSERT_TRUE(m->CreateRoom("b", "t2"));
  ASSERT_TRUE(m->CreateRoom("", "t2")) << "ids are not checked";
  EXPECT_EQ(Gauge() - g0, 3);

  // A duplicate id fails even under another tenant, so ids form one namespace across all tenants.
  auto dup = m->CreateRoom("a", "t2");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().Message(), "room a already exists");
  EXPECT_EQ(m->GetRoom("a")->TenantID, "t1") << "the existing room keeps its tenant";
  EXPECT_TRUE(m->CreateRoom("A", "t1")) << "ids are case-sensitive";
  EXPECT_EQ(Gauge() - g0, 4);

  EXPECT_EQ(m->GetRoom("a"), *a);
  EXPECT_EQ(m->GetRoom("zzz"), nullptr);

  const struct {
    const char* tenant;
    std::vector<std::string> ids;
  } cases[] = {{"", {"", "A", "a", "b"}}, {"t1", {"A", "a"}}, {"t2", {"", "b"}}, {"t3", {}}, {"T1", {}}};
  for (const auto& c : cases) {
    std::vector<std::string> ids;
    for (const auto& s : m->GetAllRooms(c.tenant)) ids.push_back(s.ID);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, c.ids) << "tenant " << c.tenant;
  }
}

TEST(Manager, SummaryIsASnapshot) {
  asio::io_context io;
  auto m = room::NewManager(io.get_executor());
  auto r = *m->CreateRoom("a", "t1");
  // GetAllRooms returns summaries copied at call time, so the later SetActive shows only in a new
  // listing.
  auto before = m->GetAllRooms("t1");
  r->SetActive(true);
  ASSERT_EQ(before.size(), 1u);
  EXPECT_FALSE(before[0].IsActive);
  EXPECT_TRUE(m->GetAllRooms("t1")[0].IsActive);
}

TEST(Manager, ConcurrentCreateOfOneIdHasOneWinner) {
  asio::io_context io;
  auto m = room::NewManager(io.get_executor());
  const double g0 = Gauge();
  constexpr int kIds = 200;
  std::atomic<int> wins{0}, losses{0};
  // The two-party barrier releases both threads together before each id, so every id is raced by
  // one create per tenant; exactly one must win, and the gauge rises once per id, not once per
  // attempt.
  std::barrier sync(2);
  auto worker = [&](const char* tenant) {
    for (int i = 0; i < kIds; ++i) {
      sync.arrive_and_wait();
      auto r = m->CreateRoom("room-" + std::to_string(i), tenant);
      (r ? wins : losses)++;
    }
  };
  std::thread a(worker, "t1"), b(worker, "t2");
  a.join();
  b.join();
  EXPECT_EQ(wins, kIds);
  EXPECT_EQ(losses, kIds);
  EXPECT_EQ(Gauge() - g0, kIds);
  EXPECT_EQ(m->GetAllRooms("").size(), static_cast<size_t>(kIds));
}

struct Populated {
  std::shared_ptr<room::StreamRoom> room;
  std::shared_ptr<fakes::PeerConnection> pub, v1, v2;
};

// Builds a room with a publisher, a video and an audio track and two subscribers "s1" and "s2",
// each connection a fake that counts its closes.
Populated Populate(room::Manager& m, const std::string& id, const std::string& tenant) {
  Populated p{*m.CreateRoom(id, tenant), std::make_shared<fakes::PeerConnection>(),
              std::make_shared<fakes::PeerConnection>(), std::make_shared<fakes::PeerConnection>()};
  p.room->SetPublisher(p.pub);
  p.room->SetVideoTrack(std::make_shared<fakes::SampleTrack>("v", webrtc::MediaKind::Video));
  p.room->SetAudioTrack(std::make_shared<fakes::RTPTrack>("a", webrtc::MediaKind::Audio));
  p.room->AddSubscriber("s1", p.v1);
  p.room->AddSubscriber("s2", p.v2);
  return p;
}

TEST(Manager, StopRoomOfAnotherTenantIsNotFoundAndTouchesNothing) {
  testsupport::LogCapture logs;
  asio::io_context io;
  auto m = room::NewManager(io.get_executor());
  auto p = Populate(*m, "r", "owner");
  const double g0 = Gauge();

  // A wrong tenant, an empty one and one differing only in case all get the same not-found error
  // as a missing room, so StopRoom does not reveal that the room exists.
  for (const char* tenant : {"intruder", "", "OWNER"}) {
    auto st = m->StopRoom("r", tenant);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "room r not found");
  }
  EXPECT_EQ(m->GetRoom("r"), p.room);
  EXPECT_EQ(p.pub->closes + p.v1->closes + p.v2->closes, 0);
  EXPECT_EQ(p.room->GetPublisher(), p.pub);
  EXPECT_NE(p.room->GetVideoTrack(), nullptr);
  EXPECT_FALSE(p.room->TrackReadyCh()->Fired());
  EXPECT_EQ(Gauge(), g0);
  EXPECT_TRUE(logs.Lines().empty());
}

TEST(Manager, StopRoomTearsDownAndForgets) {
  testsupport::LogCapture logs;
  asio::io_context io;
  auto m = room::NewManager(io.get_executor());
  auto p = Populate(*m, "r", "t1");
  const double g0 = Gauge();

  ASSERT_TRUE(m->StopRoom("r", "t1"));
  EXPECT_EQ(Gauge() - g0, -1);
  EXPECT_EQ(m->GetRoom("r"), nullptr);
  EXPECT_EQ(p.pub->closes, 1);
  EXPECT_EQ(p.v1->closes, 1);
  EXPECT_EQ(p.v2->closes, 1);
  EXPECT_EQ(p.room->GetPublisher(), nullptr);
  EXPECT_EQ(p.room->GetTracks(), room::StreamRoom::TrackPair{});
  EXPECT_EQ(p.room->GetSubscriberCount(), 2u) << "viewers are removed when their connections end";
  EXPECT_TRUE(p.room->TrackReadyCh()->Fired());
  const auto lines = logs.Events("room.peer.removed");
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& l : lines) {
    EXPECT_EQ(l["message"], "Closing subscriber during room stop");
    EXPECT_EQ(l["meta"]["roomId"], "r");
  }

  // A second stop finds nothing, and the gauge stays one below the baseline, so the decrement
  // happens once per room.
  auto again = m->StopRoom("r", "t1");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message(), "room r not found");
  EXPECT_EQ(Gauge() - g0, -1);

  // The freed id can be reused by any tenant, and the new room starts inactive with its own
  // unfired signal instead of reusing the stopped object.
  auto fresh = m->CreateRoom("r", "t2");
  ASSERT_TRUE(fresh);
  EXPECT_NE(*fresh, p.room);
  EXPECT_FALSE((*fresh)->GetIsActive());
  EXPECT_FALSE((*fresh)->TrackReadyCh()->Fired());
  EXPECT_GE((*fresh)->CreatedAt, p.room->CreatedAt);
}

TEST(Manager, StopRoomReleasesWaitingViewers) {
  asio::io_context io;
  auto m = room::NewManager(io.get_executor());
  auto r = *m->CreateRoom("r", "t1");
  std::vector<int> results(50, -1);
  for (auto& res : results) {
    asio::co_spawn(io, [r, &res]() -> asio::awaitable<void> {
      const bool ready = co_await r->WaitTrackReady(60s);  // own statement: see signal_test.cpp
      res = ready ? 1 : 0;
    },
                   asio::detached);
  }
  // co_spawn queues each waiter's start; the nested post puts StopRoom behind any work those
  // starts queue, so all 50 waiters are suspended when the stop fires the signal and each returns
  // true long before its 60 s timeout.
  asio::post(io, [&] { asio::post(io, [&] { ASSERT_TRUE(m->StopRoom("r", "t1")); }); });
  io.run();
  EXPECT_EQ(std::count(results.begin(), results.end(), 1), 50);
  EXPECT_EQ(r->GetTracks(), room::StreamRoom::TrackPair{}) << "released viewers find no tracks";
}

}  // namespace
