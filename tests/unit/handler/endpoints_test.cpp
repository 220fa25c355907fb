// The media endpoints' refusals, the publisher's and viewer's state reactions, the audio relay
// and the forwarding guard, with fake connections and tracks and a captured log.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <cstdlib>

#include "auth/auth.hpp"
#include "auth/support.hpp"
#include "handler/answer.hpp"
#include "handler/handler.hpp"
#include "handler/whep.hpp"
#include "handler/whip.hpp"
#include "room/fakes.hpp"
#include "room/pli.hpp"

namespace {

namespace asio = boost::asio;
using Method = asio::awaitable<void> (handler::Handler::*)(http::ResponseWriter&, http::Request&);

// Serves a fixed request body. When the body is longer than the reader's cap, ReadAll fails with
// kind kBodyTooLarge, so tests can reach the 413 path without a socket.
class StringBody : public http::BodySource {
 public:
  explicit StringBody(std::string s) : s_(std::move(s)) {}
  asio::awaitable<base::Result<std::string>> ReadAll(size_t max_bytes) override {
    if (s_.size() > max_bytes) co_return base::Fail("body too large", http::kBodyTooLarge);
    co_return s_;
  }

 private:
  std::string s_;
};

class Endpoints : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("JWT_SECRET", "test-secret", 1);
    // The resolver takes the tenant from claims attached to the context. With no claims or an
    // empty TenantID it reports none, which is why refusals made before token validation log no
    // tenantId.
    logging::SetTenantResolver([](const base::RequestContext& ctx) -> std::pair<std::string, bool> {
      const auth::Claims* c = auth::ClaimsFromContext(ctx);
      if (c == nullptr || c->TenantID.empty()) return {"", false};
      return {c->TenantID, true};
    });
    h_.Manager = room::NewManager(io_.get_executor());
    // r1, owned by tenant t1, is the only room, so any other room id is unknown.
    ASSERT_TRUE(h_.Manager->CreateRoom("r1", "t1"));
  }

  // An empty auth sends no Authorization header. The default body is a minimal offer line that is
  // well under any size limit.
  http::BufferedResponseWriter Call(Method m, const std::string& method, const std::string& auth,
                                    const std::string& roomId, std::string body = "v=0\r\n") {
    http::Request req;
    req.method = method;
    if (!auth.empty()) req.headers.Set("Authorization", auth);
    StringBody src(std::move(body));
    // req.body points at the local src, so the handler must be finished with it by the time Run
    // returns.
    req.body = &src;
    req.path_vars["roomId"] = roomId;
    // Binding the member pointer lets one helper drive both WHIP and WHEP.
    http::Handler endpoint = [this, m](http::ResponseWriter& w, http::Request& r) { return (h_.*m)(w, r); };
    return testsupport::Run(endpoint, req);
  }

  static std::string Bearer(const nlohmann::json& claims) {
    nlohmann::json c = claims;
    // Every token expires 600 seconds from now, so no case fails for being stale. The copy leaves
    // the caller's claims untouched.
    c["exp"] = testsupport::NowSeconds() + 600;
    return "Bearer " + testsupport::Mint(c);
  }

  asio::io_context io_;
  handler::Handler h_;
  testsupport::LogCapture logs_;
};

// body is written without its trailing newline, which ExpectRefusal adds. reason is the
// meta.reason expected on the single rejection log line.
struct Refusal {
  const char* name;
  nlohmann::json claims;  // null: no Authorization header
  const char* roomId;
  int status;
  const char* body;
  const char* reason;
};

void ExpectRefusal(const http::BufferedResponseWriter& w, const Refusal& c) {
  EXPECT_EQ(w.Status(), c.status) << c.name;
  EXPECT_EQ(w.body(), std::string(c.body) + "\n") << c.name;
  EXPECT_EQ(w.headers().Get("Content-Type"), "text/plain; charset=utf-8") << c.name;
}

TEST_F(Endpoints, PublishRefusalsInCheckOrder) {
  const nlohmann::json ok = {{"type", "publish"}, {"tenantId", "t1"}, {"roomId", "r1"}, {"userId", "u"}};
  // merge_patch replaces the given keys, and a null value removes its key, so a patch to userId
  // null yields a token with no userId.
  auto with = [&](nlohmann::json patch) {
    nlohmann::json c = ok;
    c.merge_patch(patch);
    return c;
  };
  // Each row fails exactly one check while passing all earlier ones. Two rows set two wrong fields
  // to fix the order. A wrong tenant plus an unknown room gives 404, so room lookup comes first. A
  // wrong tenant plus a wrong room id gives tenant_mismatch, so tenant comes before room id.
  const Refusal cases[] = {
      {"no header", nullptr, "r1", 401, "Unauthorized", "invalid_token"},
      {"playback token", with({{"type", "playback"}, {"deviceId", "d"}}), "r1", 401, "Unauthorized", "wrong_token_type"},
      {"service token", with({{"type", "service"}}), "r1", 401, "Unauthorized", "wrong_token_type"},
      // Unknown room wins over a wrong tenant.
      {"unknown room", with({{"tenantId", "t2"}, {"roomId", "zz"}}), "zz", 404, "Room not found", "room_not_found"},
      // Tenant wins over room id.
      {"other tenant", with({{"tenantId", "t2"}, {"roomId", "other"}}), "r1", 403, "Forbidden", "tenant_mismatch"},
      {"other room id", with({{"roomId", "r2"}}), "r1", 403, "Forbidden", "room_id_mismatch"},
      {"no user id", with({{"userId", nullptr}}), "r1", 403, "Forbidden", "missing_user_id"},
  };
  for (const auto& c : cases) {
    logs_.Clear();
    // Null claims send no header at all, and that is reported as invalid_token.
    auto w = Call(&handler::Handler::WHIP, "POST", c.claims.is_null() ? "" : Bearer(c.claims), c.roomId);
    ExpectRefusal(w, c);
    auto lines = logs_.Events("stream.publish.failed");
    // Each refused request logs exactly one rejection line.
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_EQ(lines[0]["level"], "WARN") << c.name;
    EXPECT_EQ(lines[0]["message"], "Publish request rejected") << c.name;
    EXPECT_EQ(lines[0]["meta"]["reason"], c.reason) << c.name;
    EXPECT_EQ(lines[0]["meta"]["roomId"], c.roomId) << c.name;
  }
  // No refused request may leave a publisher recorded on the room.
  EXPECT_EQ(h_.Manager->GetRoom("r1")->GetPublisher(), nullptr);
}

TEST_F(Endpoints, PlaybackRefusalsInCheckOrder) {
  const nlohmann::json ok = {{"type", "playback"}, {"tenantId", "t1"}, {"roomId", "r1"}, {"deviceId", "d"}};
  auto with = [&](nlohmann::json patch) {
    nlohmann::json c = ok;
    c.merge_patch(patch);
    return c;
  };
  // The order is the same as for publishing. A token with neither deviceId nor groupId is refused,
  // while a groupId alone passes, as the oversize case below shows.
  const Refusal cases[] = {
      {"no header", nullptr, "r1", 401, "Unauthorized", "invalid_token"},
      {"publish token", with({{"type", "publish"}, {"userId", "u"}}), "r1", 401, "Unauthorized", "wrong_token_type"},
      {"unknown room", with({{"tenantId", "t2"}}), "zz", 404, "Room not found", "room_not_found"},
      {"other tenant", with({{"tenantId", "t2"}}), "r1", 403, "Forbidden", "tenant_mismatch"},
      {"other room id", with({{"roomId", "r2"}}), "r1", 403, "Forbidden", "room_id_mismatch"},
      {"neither device nor group", with({{"deviceId", nullptr}}), "r1", 403, "Forbidden",
       "missing_device_or_group_id"},
  };
  for (const auto& c : cases) {
    logs_.Clear();
    auto w = Call(&handler::Handler::WHEP, "POST", c.claims.is_null() ? "" : Bearer(c.claims), c.roomId);
    ExpectRefusal(w, c);
    auto lines = logs_.Events("stream.subscribe.failed");
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_EQ(lines[0]["message"], "Subscribe request rejected") << c.name;
    EXPECT_EQ(lines[0]["meta"]["reason"], c.reason) << c.name;
    // Before validation there are no claims, so no tenant on the line.
    EXPECT_EQ(lines[0].dump().find("tenantId") != std::string::npos, !c.claims.is_null()) << c.name;
  }
  // No refused viewer may stay registered.
  EXPECT_EQ(h_.Manager->GetRoom("r1")->GetSubscriberCount(), 0u);
}

TEST_F(Endpoints, OptionsAnswersEmptyWithoutChecks) {
  for (Method m : {&handler::Handler::WHIP, &handler::Handler::WHEP}) {
    // OPTIONS succeeds even with no token and a room id that does not exist, which shows that it
    // skips every check.
    auto w = Call(m, "OPTIONS", "", "nope");
    EXPECT_EQ(w.Status(), 200);
    EXPECT_EQ(w.body(), "");
  }
  // OPTIONS writes no log line at all, not even a rejection.
  EXPECT_TRUE(logs_.Lines().empty());
}

TEST_F(Endpoints, OversizedOfferIsRefusedBeforeAnythingIsMade) {
  auto rm = h_.Manager->GetRoom("r1");
  rm->SetActive(true);  // no publisher wait
  // The body is one byte over the limit, so the size check in StringBody trips if the endpoint
  // reads with kMaxOfferBody as its cap.
  const std::string big(handler::kMaxOfferBody + 1, 'x');
  auto w = Call(&handler::Handler::WHIP, "POST",
                Bearer({{"type", "publish"}, {"tenantId", "t1"}, {"roomId", "r1"}, {"userId", "u"}}), "r1", big);
  EXPECT_EQ(w.Status(), 413);
  EXPECT_EQ(w.body(), "Request body too large\n");
  auto v = Call(&handler::Handler::WHEP, "POST",
                Bearer({{"type", "playback"}, {"tenantId", "t1"}, {"roomId", "r1"}, {"groupId", "g"}}), "r1", big);
  EXPECT_EQ(v.Status(), 413);
  // A refused oversized offer leaves neither a publisher nor a subscriber behind.
  EXPECT_EQ(rm->GetPublisher(), nullptr);
  EXPECT_EQ(rm->GetSubscriberCount(), 0u);
}

// ---- ICE observers ----

TEST(ICEObservers, ConnectionStateTable) {
  testsupport::LogCapture logs;
  using S = webrtc::ICEConnectionState;
  // New logs nothing. Disconnected and Failed log at WARN, and the other states log at INFO. Only
  // Failed returns true, asking the caller to close.
  const struct {
    S state;
    const char* level;  // nullptr: no line
    bool close;
  } cases[] = {
      {S::New, nullptr, false},          {S::Checking, "INFO", false}, {S::Connected, "INFO", false},
      {S::Completed, "INFO", false},     {S::Closed, "INFO", false},   {S::Disconnected, "WARN", false},
      {S::Failed, "WARN", true},
  };
  for (const auto& c : cases) {
    logs.Clear();
    // A fresh guard per row keeps the one-time failure line of an earlier row from hiding this
    // row's line.
    handler::ICEFailureGuard guard;
    EXPECT_EQ(handler::handleICEConnectionStateChange({}, "r", "publisher", c.state, guard), c.close);
    auto lines = logs.Events("stream.ice.state.changed");
    if (c.level == nullptr) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["level"], c.level);
    EXPECT_EQ(lines[0]["meta"]["state"], std::string(webrtc::ice::ToString(c.state)));
    EXPECT_EQ(lines[0]["meta"]["role"], "publisher");
  }
}

// The guard limits stream.ice.failed to one line, yet every Failed still logs its state change and
// still returns true.
TEST(ICEObservers, FailedLineOncePerExchangeButCloseEveryTime) {
  testsupport::LogCapture logs;
  handler::ICEFailureGuard guard;
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(handler::handleICEConnectionStateChange({}, "r", "subscriber", webrtc::ICEConnectionState::Failed, guard));
  }
  EXPECT_EQ(logs.Events("stream.ice.state.changed").size(), 3u);
  auto failed = logs.Events("stream.ice.failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["meta"]["state"], "failed");
}

TEST(ICEObservers, CandidatesAndGathering) {
  testsupport::LogCapture logs;
  // A nullopt candidate logs nothing, so only two gathered lines are expected.
  handler::logICECandidateGathered({}, "r", "publisher", std::nullopt);
  handler::logICECandidateGathered({}, "r", "publisher", webrtc::ICECandidateInfo{"candidate:1", "relay", "udp"});
  // Candidate types and protocols that are not recognised are logged as "unknown" rather than
  // echoed back.
  handler::logICECandidateGathered({}, "r", "publisher", webrtc::ICECandidateInfo{"candidate:2", "weird", "sctp"});
  auto lines = logs.Events("stream.ice.candidate.gathered");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["meta"]["candidateType"], "relay");
  EXPECT_EQ(lines[0]["meta"]["protocol"], "udp");
  // The meta of a gathered line carries exactly four fields.
  EXPECT_EQ(lines[0]["meta"].size(), 4u);
  EXPECT_EQ(lines[1]["meta"]["candidateType"], "unknown");
  EXPECT_EQ(lines[1]["meta"]["protocol"], "unknown");

  // New logs nothing for gathering. Gathering logs started and Complete logs completed, one line
  // each.
  handler::logICEGatheringState({}, "r", "publisher", webrtc::ICEGatheringState::New);
  handler::logICEGatheringState({}, "r", "publisher", webrtc::ICEGatheringState::Gathering);
  handler::logICEGatheringState({}, "r", "publisher", webrtc::ICEGatheringState::Complete);
  EXPECT_EQ(logs.Events("stream.ice.gathering.started").size(), 1u);
  EXPECT_EQ(logs.Events("stream.ice.gathering.completed").size(), 1u);
}

// ---- audio relay and the forwarding guard ----

std::vector<uint8_t> RTPBytes(uint16_t seq) {
  // Builds a fixed 14-byte packet whose only varying part is the sequence number, stored
  // big-endian in bytes 2 and 3.
  return {0x80, 111, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq), 0, 0, 0, 9, 0, 0, 0, 42, 1, 2};
}

// Records every sequence number offered, including the one it then fails on. The default failOn of
// -1 can never equal a uint16_t sequence number, so by default no write fails.
class RecordingRTPTrack : public fakes::RTPTrack {
 public:
  RecordingRTPTrack() : fakes::RTPTrack("audio", webrtc::MediaKind::Audio) {}
  base::Status WriteRTP(const webrtc::rtp::PacketView& p) override {
    seqs.push_back(p.SequenceNumber());
    if (p.SequenceNumber() == failOn) return base::Fail("send failed");
    return {};
  }
  std::vector<uint16_t> seqs;
  int failOn = -1;
};

TEST(ForwardAudioRTP, RelaysInReadOrderWithSampledLines) {
  testsupport::LogCapture logs;
  auto local = std::make_shared<RecordingRTPTrack>();
  local->failOn = 5;
  std::shared_ptr<webrtc::LocalRTPTrack> current = local;
  int getterCalls = 0;
  // The getter is asked for the current track on every packet, so a replaced or dropped track
  // takes effect on the next packet.
  auto task = handler::forwardAudioRTP({}, "r1", [&] { ++getterCalls; return current; }, nullptr);
  // Out of order on purpose: relayed as read.
  std::vector<uint16_t> order;
  // Swaps 3 and 4 so the order sent differs from the sequence order.
  for (uint16_t i = 1; i <= 600; ++i) order.push_back(i == 3 ? 4 : i == 4 ? 3 : i);
  for (uint16_t seq : order) {
    if (seq == 400) current = nullptr;  // the room lost its track: dropped silently
    if (seq == 500) current = local;
    auto bytes = RTPBytes(seq);
    task.onPacket(*webrtc::rtp::PacketView::Parse(bytes));
  }
  // The getter is called once per packet read, 600 times, even while it returns null.
  EXPECT_EQ(getterCalls, 600);
  // Packets 400 to 499 are dropped, which leaves 500 writes. Sequence 5 fails but is still
  // recorded, and forwarding goes on after the failure.
  ASSERT_EQ(local->seqs.size(), 500u);
  EXPECT_EQ(local->seqs[2], 4);
  EXPECT_EQ(local->seqs[3], 3);

  auto sampled = logs.Events("stream.publish.rtp.packet");
  // Sampling counts every packet read, dropped ones included. The lines fall on packets 1, 300 and
  // 600, so it logs the first packet and then every 300th.
  ASSERT_EQ(sampled.size(), 3u);
  EXPECT_EQ(sampled[0]["meta"]["packetNumber"], 1);
  EXPECT_EQ(sampled[1]["meta"]["packetNumber"], 300);
  EXPECT_EQ(sampled[2]["meta"]["packetNumber"], 600);
  EXPECT_EQ(sampled[0]["message"], "Audio RTP packet received");
  EXPECT_EQ(sampled[0]["meta"]["ssrc"], 42);
  EXPECT_EQ(sampled[0]["meta"]["payloadType"], 111);
  auto failed = logs.Events("stream.publish.rtp.write_failed");
  ASSERT_EQ(failed.size(), 1u);
  // The single failed write logs its reason and track kind, and forwarding does not stop.
  EXPECT_EQ(failed[0]["meta"]["reason"], "send failed");
  EXPECT_EQ(failed[0]["meta"]["kind"], "audio");

  // An end whose kind is kEndOfStream is logged as read.ended for that track's kind.
  task.onEnd(base::Error("track ended", std::string(webrtc::kEndOfStream)));
  auto ended = logs.Events("stream.publish.rtp.read.ended");
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0]["meta"]["kind"], "audio");
}

TEST(GuardForwarding, FaultEndsOnlyThatTask) {
  testsupport::LogCapture logs;
  int packets = 0, unhooks = 0, ends = 0;
  handler::ForwardingTask inner{[&](const webrtc::rtp::PacketView&) {
                                  // The second packet throws, and that is the fault the guard must
                                  // contain.
                                  if (++packets == 2) throw std::runtime_error("boom");
                                },
                                [&](const base::Error&) { ++ends; }};
  auto guarded = handler::guardForwarding({}, "r1", inner, [&] { ++unhooks; });
  auto bytes = RTPBytes(1);
  auto view = *webrtc::rtp::PacketView::Parse(bytes);
  // The guard catches the exception, so no call throws. Packets after the fault never reach the
  // inner task, so packets stays 2.
  for (int i = 0; i < 4; ++i) EXPECT_NO_THROW(guarded.onPacket(view));
  guarded.onEnd(base::Error("x"));
  EXPECT_EQ(packets, 2);
  EXPECT_EQ(unhooks, 1);
  // After a fault, unhook runs once and the inner end handler is no longer called, even when onEnd
  // arrives.
  EXPECT_EQ(ends, 0);
  auto panic = logs.Events("stream.publish.panic");
  ASSERT_EQ(panic.size(), 1u);
  EXPECT_EQ(panic[0]["level"], "ERROR");
  EXPECT_EQ(panic[0]["meta"]["roomId"], "r1");
  // One ERROR panic line names the room and carries the exception text.
  EXPECT_NE(panic[0].dump().find("boom"), std::string::npos);
}

// ---- publisher and viewer state reactions ----

class Sessions : public ::testing::Test {
 protected:
  void SetUp() override {
    // The room starts active with one viewer. The session reads the connection state through a
    // lambda that returns state_, and its recovery window is 50 ms.
    room_ = room::New("r1", "t1", io_.get_executor());
    viewer_ = std::make_shared<fakes::PeerConnection>();
    room_->AddSubscriber("v1", viewer_);
    room_->SetActive(true);
    session_ = std::make_shared<handler::PublisherSession>(
        base::RequestContext{}, "r1", room_, io_.get_executor(), [this] { return state_; }, nullptr,
        std::chrono::milliseconds(50));
  }
  void Change(webrtc::PeerConnectionState s) {
    // state_ is updated before the session is notified, so any later check through the reader sees
    // the new state.
    state_ = s;
    session_->OnConnectionState(s);
  }

  asio::io_context io_;
  testsupport::LogCapture logs_;
  std::shared_ptr<room::StreamRoom> room_;
  std::shared_ptr<fakes::PeerConnection> viewer_;
  std::shared_ptr<handler::PublisherSession> session_;
  webrtc::PeerConnectionState state_ = webrtc::PeerConnectionState::Connected;
};

TEST_F(Sessions, DisconnectedPublisherThatDoesNotRecoverIsTornDown) {
  // Disconnected only starts the recovery window, so nothing is logged yet.
  Change(webrtc::PeerConnectionState::Disconnected);
  EXPECT_TRUE(logs_.Events("peer.disconnected").empty());
  // Running for 200 ms lets the 50 ms window expire. The reader still says Disconnected, so the
  // room is deactivated, its viewer is closed once, and one peer.disconnected line is written.
  io_.run_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(room_->GetIsActive());
  EXPECT_EQ(viewer_->closes, 1);
  auto lines = logs_.Events("peer.disconnected");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["message"], "Publisher failed to recover, tearing down room");
}

TEST_F(Sessions, ReconnectWithinRecoveryKeepsViewers) {
  Change(webrtc::PeerConnectionState::Disconnected);
  // Reconnecting inside the window cancels the pending teardown, and running past the window
  // changes nothing.
  Change(webrtc::PeerConnectionState::Connected);
  EXPECT_FALSE(session_->RecoveryPending());
  io_.run_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(room_->GetIsActive());
  EXPECT_EQ(viewer_->closes, 0);
  EXPECT_EQ(logs_.Events("peer.connected").size(), 1u);
}

TEST_F(Sessions, FailedOrClosedTearsDownAtOnce) {
  // Failed and Closed tear down at once, without running io_.
  for (auto s : {webrtc::PeerConnectionState::Failed, webrtc::PeerConnectionState::Closed}) {
    room_->SetActive(true);
    Change(s);
    EXPECT_FALSE(room_->GetIsActive());
  }
  // The viewer stays in the room, so the second teardown closes it again, giving 2 closes.
  EXPECT_EQ(viewer_->closes, 2);  // repeating the teardown is harmless
  auto lines = logs_.Events("peer.disconnected");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["meta"]["state"], "failed");
  EXPECT_EQ(lines[1]["meta"]["state"], "closed");
  EXPECT_EQ(lines[1]["message"], "Publisher left room, tearing down subscribers");
  // The room keeps its publisher record and stays registered; only viewers go.
  EXPECT_EQ(room_->GetSubscriberCount(), 1u);
}

// A replaced publisher is kept by its session, not by the room, until it fails or closes.
TEST_F(Sessions, HeldConnectionLivesUntilItFailsOrCloses) {
  for (auto end : {webrtc::PeerConnectionState::Failed, webrtc::PeerConnectionState::Closed}) {
    auto connection = std::make_shared<int>(0);
    std::weak_ptr<int> watch = connection;
    session_->HoldConnection(std::move(connection));
    for (auto s : {webrtc::PeerConnectionState::Disconnected, webrtc::PeerConnectionState::Connected}) Change(s);
    // restart is needed because an io_context that has run out of work stays stopped until it is
    // restarted. poll then runs any ready handlers.
    io_.restart();
    io_.poll();
    // Disconnected followed by Connected must not release the held connection.
    EXPECT_FALSE(watch.expired());
    Change(end);
    EXPECT_FALSE(watch.expired()) << "never released inside the connection's own callback";
    io_.restart();
    // The release is posted rather than done inside Change, so the connection expires only once
    // the posted work runs.
    io_.poll();
    EXPECT_TRUE(watch.expired()) << webrtc::ToString(end);
  }
}

TEST(SubscriberState, ConnectedAsksForKeyFrameAndEndsRemove) {
  testsupport::LogCapture logs;
  asio::io_context io;
  auto rm = room::New("r1", "t1", io.get_executor());
  auto publisher = std::make_shared<fakes::PeerConnection>(std::vector<std::shared_ptr<webrtc::TrackRemote>>{
      std::make_shared<fakes::RemoteTrack>(webrtc::MediaKind::Audio, 7),
      std::make_shared<fakes::RemoteTrack>(webrtc::MediaKind::Video, 0x01020304)});
  rm->SetPublisher(publisher);
  auto viewer = std::make_shared<fakes::PeerConnection>();
  rm->AddSubscriber("v1", viewer);

  // Connecting logs nothing.
  handler::onSubscriberState({}, *rm, "r1", "v1", webrtc::PeerConnectionState::Connecting);
  EXPECT_TRUE(logs.Lines().empty());
  handler::onSubscriberState({}, *rm, "r1", "v1", webrtc::PeerConnectionState::Connected);
  const auto pli = room::BuildPLI(0, 0x01020304);
  // Connected sends exactly one PLI to the publisher, built for the video track's SSRC. The audio
  // track gets none.
  EXPECT_EQ(publisher->Attempts(), (std::vector<std::vector<uint8_t>>{{pli.begin(), pli.end()}}));
  EXPECT_EQ(logs.Events("peer.connected")[0]["meta"]["subscriberId"], "v1");

  handler::onSubscriberState({}, *rm, "r1", "v1", webrtc::PeerConnectionState::Failed);
  handler::onSubscriberState({}, *rm, "r1", "v1", webrtc::PeerConnectionState::Closed);
  // Failed removes and closes the viewer. The later Closed still logs a line but does not close
  // the viewer again, so closes stays 1.
  EXPECT_EQ(rm->GetSubscriberCount(), 0u);
  EXPECT_EQ(viewer->closes, 1);
  auto left = logs.Events("peer.disconnected");
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0]["meta"]["state"], "failed");
  EXPECT_EQ(left[1]["meta"]["state"], "closed");
  EXPECT_EQ(left[1]["message"], "Subscriber left room");
}

}  // namespace
