/*
 * Checks that Fanout hands each PacketBatch to every bound receiver on that receiver's own
 * ice::Worker, with the receiver's SSRC and payload type. RecordingSink keeps what it is sent
 * under a mutex, so the test thread can take snapshots while workers write. Flush lets the test
 * read a sink only after the deliveries queued on each bound worker have finished. The tests also
 * cover Unbind, a sink that refuses packets, and a worker that has been stopped.
 */
#include "webrtc/fanout.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

namespace webrtc {
namespace {

// Records what it was asked to send and on which thread.
class RecordingSink : public RTPSink {
 public:
  explicit RecordingSink(bool ok = true) : ok_(ok) {}
  // Copies the bytes rather than keeping the span, so the record does not depend on the sender's
  // buffer after the call. The return value comes from the constructor flag, so a sink built with
  // false acts as a failed write.
  bool SendRTP(std::span<const uint8_t> packet, uint32_t ssrc, uint8_t pt) override {
    std::lock_guard lock(mutex_);
    sent.push_back({std::vector<uint8_t>(packet.begin(), packet.end()), ssrc, pt, std::this_thread::get_id()});
    return ok_;
  }
  struct Sent {
    std::vector<uint8_t> bytes;
    uint32_t ssrc;
    uint8_t pt;
    std::thread::id thread;
  };
  // Returns a copy taken under the lock, so the caller can look through it while workers keep
  // appending.
  std::vector<Sent> Snapshot() {
    std::lock_guard lock(mutex_);
    return sent;
  }

 private:
  bool ok_;
  std::mutex mutex_;
  std::vector<Sent> sent;
};

// Waits until everything posted to the worker so far has run.
void Flush(ice::Worker& w) {
  std::promise<void> done;
  w.Post([&] { done.set_value(); });
  done.get_future().wait();
}

// Adds the packets to one shared PacketBatch in list order, the form Fanout::Send takes.
std::shared_ptr<PacketBatch> Batch(std::initializer_list<std::vector<uint8_t>> packets) {
  auto b = std::make_shared<PacketBatch>();
  for (const auto& p : packets) b->Add(p);
  return b;
}

TEST(Fanout, EachReceiverGetsEveryPacketOnItsOwnWorker) {
  ice::Worker w1("w1"), w2("w2");
  auto a = std::make_shared<RecordingSink>(), b = std::make_shared<RecordingSink>(),
       c = std::make_shared<RecordingSink>();
  Fanout f;
  EXPECT_TRUE(f.Send(Batch({{1, 2, 3}})).has_value()) << "no receivers is not an error";
  f.Bind({a, &w1, 111, 96});
  f.Bind({b, &w1, 222, 97});
  f.Bind({c, &w2, 333, 98});
  // Two packets go to three receivers. a and b share w1 and c has w2, so each sink should end up
  // with both packets, stamped with its own SSRC and PT.
  ASSERT_TRUE(f.Send(Batch({{1, 2, 3}, {4, 5}})).has_value());
  Flush(w1);
  Flush(w2);
  // Finds each worker's thread id by running a task on it, to compare with the threads the sinks
  // recorded.
  std::thread::id t1, t2;
  w1.Post([&] { t1 = std::this_thread::get_id(); });
  w2.Post([&] { t2 = std::this_thread::get_id(); });
  Flush(w1);
  Flush(w2);
  struct Want {
    RecordingSink* sink;
    uint32_t ssrc;
    uint8_t pt;
    std::thread::id thread;
  };
  for (const Want& w : {Want{a.get(), 111, 96, t1}, Want{b.get(), 222, 97, t1}, Want{c.get(), 333, 98, t2}}) {
    const auto sent = w.sink->Snapshot();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].bytes, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(sent[1].bytes, (std::vector<uint8_t>{4, 5}));
    for (const auto& s : sent) {
      EXPECT_EQ(s.ssrc, w.ssrc);
      EXPECT_EQ(s.pt, w.pt);
      EXPECT_EQ(s.thread, w.thread);
    }
  }

  // After Unbind, b gets nothing more: a and c go from 2 to 3 packets while b stays at 2.
  f.Unbind(b.get());
  EXPECT_EQ(f.Size(), 2u);
  ASSERT_TRUE(f.Send(Batch({{9}})).has_value());
  Flush(w1);
  Flush(w2);
  EXPECT_EQ(a->Snapshot().size(), 3u);
  EXPECT_EQ(b->Snapshot().size(), 2u);
  EXPECT_EQ(c->Snapshot().size(), 3u);
}

// Send runs on the worker that both receivers use. The failing sink refuses both packets of the
// batch, which gives the count in the message, and the good sink still records both.
TEST(Fanout, FailureOnTheWritersWorkerIsReportedAndOthersStillReceive) {
  ice::Worker w("w");
  auto bad = std::make_shared<RecordingSink>(false), good = std::make_shared<RecordingSink>();
  Fanout f;
  f.Bind({bad, &w, 1, 96});
  f.Bind({good, &w, 2, 96});
  std::promise<base::Status> result;
  w.Post([&] { result.set_value(f.Send(Batch({{1}, {2}}))); });  // written from the worker itself
  const base::Status s = result.get_future().get();
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Message(), "failed to send 2 packets");
  EXPECT_EQ(good->Snapshot().size(), 2u);
}

TEST(Fanout, StoppedWorkerIsAnError) {
  auto w = std::make_unique<ice::Worker>("w");
  auto sink = std::make_shared<RecordingSink>();
  Fanout f;
  f.Bind({sink, w.get(), 1, 96});
  // Stop comes before Send, so the receiver's worker can no longer take the delivery and Send
  // returns an error.
  w->Stop();
  EXPECT_FALSE(f.Send(Batch({{1}})).has_value());
}

}  // namespace
}  // namespace webrtc
