// Counts heap allocations on the media path: after warm-up a reassembled frame costs its own
// buffer and nothing per packet; payloading into a reused list costs nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "webrtc/codec/h264.hpp"
#include "webrtc/codec/sample_builder.hpp"
#include "webrtc/codec/vp8.hpp"
#include "webrtc_codec/rtp_fixture.hpp"

namespace {
std::atomic<bool> counting{false};
std::atomic<size_t> allocations{0};
}  // namespace

void* operator new(size_t n) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// The replacement operator new above gets its memory from malloc, so free is the match.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace webrtc::codec {
namespace {

class CountAllocations {
 public:
  CountAllocations() {
    allocations = 0;
    counting = true;
  }
  ~CountAllocations() { counting = false; }
  size_t Count() const { return allocations.load(); }
};

TEST(Allocations, ReassemblyCostsOneBufferPerFrame) {
  SampleBuilderSettings s;
  s.depacketizer = std::make_unique<Vp8Depacketizer>();
  auto b = *SampleBuilder::Create(std::move(s));
  constexpr int kPackets = 3, kWarmup = 600, kFrames = 300;
  std::vector<std::vector<uint8_t>> packets;  // built ahead: only the reassembler is measured
  const std::vector<uint8_t> head(1100, 0x10), rest(1100, 0x00);
  for (int f = 0; f < kWarmup + kFrames; ++f) {
    for (int i = 0; i < kPackets; ++i) {
      packets.push_back(testing::RtpBytes(uint16_t(f * kPackets + i), uint32_t(f * 3000), i == kPackets - 1,
                                          i == 0 ? head : rest));
    }
  }
  size_t frames = 0;
  auto feed = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      b.Push(testing::View(packets[i]));
      while (auto f = b.Pop()) ++frames;
    }
  };
  feed(0, kWarmup * kPackets);  // every ring slot has held a packet once
  const size_t before = frames;
  CountAllocations count;
  feed(kWarmup * kPackets, packets.size());
  EXPECT_EQ(frames - before, size_t(kFrames));
  EXPECT_EQ(count.Count(), size_t(kFrames));
}

TEST(Allocations, PayloadingIntoAReusedListCostsNothing) {
  std::vector<uint8_t> idr(20000, 0x77);
  idr[0] = 0x65;
  const uint8_t params[] = {0, 0, 0, 1, 0x67, 0x42, 0xc0, 0x1f, 0, 0, 0, 1, 0x68, 0xce, 0x3c, 0x80, 0, 0, 0, 1};
  std::vector<uint8_t> annexB(sizeof params + idr.size());
  std::copy(std::begin(params), std::end(params), annexB.begin());
  std::copy(idr.begin(), idr.end(), annexB.begin() + sizeof params);
  H264Payloader h264;
  Vp8Payloader vp8;
  PayloadList list;
  for (int round = 0; round < 2; ++round) {
    CountAllocations count;
    list.Clear();
    ASSERT_TRUE(h264.Packetize(annexB, 1188, list));
    list.Clear();
    ASSERT_TRUE(vp8.Packetize(idr, 1188, list));
    if (round == 1) {
      EXPECT_EQ(count.Count(), 0u);
    }
  }
}

}  // namespace
}  // namespace webrtc::codec
