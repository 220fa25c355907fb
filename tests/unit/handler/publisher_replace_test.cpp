// A room whose first publisher has closed takes a second one: the first connection is released
// by the room when the second is recorded. Each connection's state reader holds it weakly; an
// over-released weak reference frees the first connection while the room still holds it, which
// the sanitizer and valgrind runs of this test report as a use after free.
#include <utility>  // before Asio: Boost 1.74 misses it with coroutines

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "auth/support.hpp"
#include "handler/handler.hpp"
#include "http/buffered_response.hpp"
#include "room/manager.hpp"
#include "room/room.hpp"
#include "webrtc/engine.hpp"
#include "webrtc/support.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

class StringBody : public http::BodySource {
 public:
  explicit StringBody(std::string s) : s_(std::move(s)) {}
  asio::awaitable<base::Result<std::string>> ReadAll(size_t) override { co_return s_; }

 private:
  std::string s_;
};

class PublisherReplaced : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("JWT_SECRET", "test-secret", 1);
    thread_ = std::thread([this] { io_.run(); });
    webrtc::EngineConfig ec;
    ec.workers = 1;
    ec.localAddresses = {"127.0.0.1"};
    ec.includeLoopback = true;
    ec.post = [this](std::function<void()> fn) { asio::post(io_, std::move(fn)); };
    auto engine = webrtc::MediaEngine::Create(std::move(ec));
    ASSERT_TRUE(engine.has_value()) << engine.error().Message();
    h_.Engine = *engine;
    h_.Manager = room::NewManager(io_.get_executor());
    ASSERT_TRUE(h_.Manager->CreateRoom("r1", "t1"));
  }

  void TearDown() override {
    if (h_.Manager) (void)h_.Manager->StopRoom("r1", "t1");
    std::this_thread::sleep_for(200ms);  // the closes' events run on the control plane
    h_.Manager.reset();
    h_.Engine.reset();
    guard_.reset();
    io_.stop();
    thread_.join();
  }

  // One WHIP request with a real offer, run on the control plane; its status.
  int Publish() {
    http::Request req;
    req.method = "POST";
    req.headers.Set("Authorization",
                    "Bearer " + testsupport::Mint({{"type", "publish"}, {"tenantId", "t1"}, {"roomId", "r1"},
                                                   {"userId", "u"}, {"exp", testsupport::NowSeconds() + 600}}));
    StringBody body(testsupport::Fixture("aiortc-publish-vp8-opus.sdp"));
    req.body = &body;
    req.path_vars["roomId"] = "r1";
    http::BufferedResponseWriter w;
    std::promise<void> done;
    asio::co_spawn(io_, h_.WHIP(w, req), [&](std::exception_ptr) { done.set_value(); });
    done.get_future().wait();
    return w.Status();
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_{io_.get_executor()};
  std::thread thread_;
  handler::Handler h_;
  testsupport::LogCapture logs_;
};

TEST_F(PublisherReplaced, SecondPublisherReleasesTheClosedFirstOne) {
  ASSERT_EQ(Publish(), 201);
  auto rm = h_.Manager->GetRoom("r1");
  ASSERT_NE(rm, nullptr);
  auto first = rm->GetPublisher();
  ASSERT_NE(first, nullptr);
  const void* firstAddress = first.get();
  (void)first->Close();
  first.reset();
  // The closed state reaches the publisher's session, and its handlers are dropped after it.
  for (int i = 0; i < 100 && logs_.Events("peer.disconnected").empty(); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(logs_.Events("peer.disconnected").size(), 1u);
  std::this_thread::sleep_for(100ms);

  ASSERT_EQ(Publish(), 201);  // records the second connection, releasing the first
  auto second = rm->GetPublisher();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second.get(), firstAddress);
}

}  // namespace
