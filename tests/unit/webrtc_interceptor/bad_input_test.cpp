#include <gtest/gtest.h>

#include <random>

#include "helpers.hpp"
#include "webrtc/interceptor/default_chain.hpp"
#include "webrtc/interceptor/statistics.hpp"
#include "webrtc/rtp/rtcp_nack.hpp"

namespace webrtc::interceptor {
namespace {
using namespace testing;

// A default chain that has sent 100 packets of one video stream, fed with garbage RTCP and
// with damaged copies of a NACK that names every packet: nothing crashes (the sanitizer
// builds run this too) and retransmissions stay bounded by the responder's per-packet limit.
TEST(BadInput, GarbageAndDamagedRtcpNeitherCrashNorStorm) {
  CodecTable table;
  auto registry = DefaultChain(table);
  RecordingOutput out;
  auto chain = *registry->Build(Context(out));
  chain->BindLocalStream(VideoStream(5, 3), T0());
  chain->BindRemoteStream(VideoStream(6, 3), T0());
  Bytes buf(1500);
  for (uint16_t seq = 0; seq < 100; ++seq) {
    const Bytes p = Rtp(5, seq, seq);
    std::copy(p.begin(), p.end(), buf.begin());
    OutgoingRTP o{buf, p.size(), {}};
    ASSERT_TRUE(chain->OnOutgoingRTP(o, T0()));
  }

  std::vector<uint16_t> all(100);
  for (uint16_t i = 0; i < 100; ++i) all[i] = i;
  const auto nack = rtcp::Nack::FromSequenceNumbers(6, 5, all);
  Bytes nackBytes(nack.Size());
  nack.Serialize(nackBytes);

  std::mt19937 rng(12345);
  int64_t ms = 0;
  for (int round = 0; round < 4000; ++round) {
    Bytes data;
    if (round % 2 == 0) {
      data.resize(rng() % 80);
      for (auto& b : data) b = uint8_t(rng());
      if (!data.empty()) data[0] = uint8_t(0x80 | (data[0] & 0x3f));  // mostly version 2
    } else {
      data = nackBytes;
      data[rng() % data.size()] ^= uint8_t(1u << (rng() % 8));
      if (rng() % 4 == 0) data.resize(rng() % data.size());
    }
    ms += 1;
    chain->OnIncomingRTCP(data, Ms(ms));
    chain->OnTick(Ms(ms));
  }
  const auto& counters = chain->Find<NackResponder>()->Counters();
  EXPECT_LE(out.rtp.size(), 100u * NackResponderSettings{}.maxResendsPerPacket);
  EXPECT_EQ(counters.resent, out.rtp.size());
  EXPECT_GT(chain->Find<StatisticsCollector>()->MalformedRTCP(), 0u);
}

}  // namespace
}  // namespace webrtc::interceptor
