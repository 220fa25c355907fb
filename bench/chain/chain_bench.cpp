// Per-packet cost of the default processing chain, in thread CPU time, and heap allocations
// per packet (counted by replacing the global allocator in this binary).
//
//   send:    one viewer's outgoing video packet (transport-wide stamp, NACK record, sender
//            report and statistics bookkeeping), as the fan-out path runs it per viewer;
//   receive: one publisher packet (NACK log, receiver statistics, statistics, TWCC record),
//            with 2% loss so the NACK and feedback paths do real work on their ticks.
#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "webrtc/interceptor/default_chain.hpp"
#include "webrtc/interceptor/statistics.hpp"
#include "webrtc/rtp/byte_io.hpp"

namespace {
// Incremented by every call to the replaced operator new below. A relaxed increment is enough
// because it is only read between phases, on the same thread.
std::atomic<uint64_t> g_allocations{0};
}  // namespace

// Replacing the global operator new counts every heap allocation in this binary, including those
// the chain makes through standard containers. A zero-byte request is turned into one byte because
// std::malloc(0) may return null, which would be taken as failure and throw.
void* operator new(size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Both forms release with std::free to match the std::malloc in operator new. The sized form
// ignores the size.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {
using namespace webrtc;
using namespace webrtc::interceptor;

// Counts only this thread's CPU time, so sleeping or work on other threads is not included.
double ThreadCpuNs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e9 + double(ts.tv_nsec);
}

// Sink for the chain's output that only totals the bytes of RTCP and retransmitted RTP, so
// producing output costs no I/O.
class NullOutput final : public OutputListener {
 public:
  void SendRTCP(std::span<const uint8_t> b) override { rtcp_bytes += b.size(); }
  void ResendRTP(std::span<const uint8_t> b) override { rtp_bytes += b.size(); }
  uint64_t rtcp_bytes = 0, rtp_bytes = 0;
};

// Advertises NACK, PLI and transport-cc feedback for the stream. Extension id 3 is the same id
// that Packet writes and RunReceive rewrites.
StreamInfo Video(uint32_t ssrc) {
  StreamInfo s;
  s.ssrc = ssrc;
  s.payloadType = 96;
  s.clockRate = 90000;
  s.kind = MediaKind::Video;
  s.rtcpFeedback = {{"nack", ""}, {"nack", "pli"}, {"transport-cc", ""}};
  s.transportCCExtensionID = 3;
  return s;
}

// The 1100-byte payload is built once and shared by all calls. With `reserve`, the transport-wide
// sequence number extension (id 3) is already present in the packet; without it, the packet has no
// header extension at all.
std::vector<uint8_t> Packet(uint16_t seq, uint32_t ts, uint16_t twcc, bool reserve) {
  static std::vector<uint8_t> payload(1100, 0x5a);
  rtp::Packet p;
  p.SetSsrc(42);
  p.SetSequenceNumber(seq);
  p.SetTimestamp(ts);
  p.SetPayloadType(96);
  p.SetPayload(payload);
  if (reserve) p.SetTransportSequenceNumber(3, twcc);
  std::vector<uint8_t> out(p.Size());
  p.Serialize(out);
  return out;
}

struct Result {
  double ns_per_packet;
  double allocations_per_packet;
};

// `out` must outlive the returned chain, because the context keeps only a pointer to it. Sender
// SSRC 7 differs from the stream's SSRC 42.
std::unique_ptr<Chain> Build(NullOutput& out) {
  CodecTable table;
  auto registry = DefaultChain(table);
  ChainContext ctx;
  ctx.output = &out;
  ctx.senderSSRC = 7;
  return std::move(*registry->Build(ctx));
}

// Packets are 1 ms apart in chain time; ticks every 10 ms, as a worker timer would run them.
Result RunSend(int packets, bool reserve) {
  NullOutput out;
  auto chain = Build(out);
  chain->BindLocalStream(Video(42), Time{});
  // The template is copied into `scratch` on every iteration because the send path writes into the
  // buffer in place. `scratch` has 1500 bytes of capacity against the template's shorter length,
  // which leaves room when the extension has to be inserted.
  std::vector<uint8_t> templ = Packet(0, 0, 0, reserve);
  std::vector<uint8_t> scratch(1500);
  Time now{};
  // Warm up: fill the retransmission ring once so its slots exist.
  const int warm = 2048;
  // The clock starts at i == warm, so the 2048 warm-up packets are not timed. With 200000 packets,
  // the timed range is iterations 2048 to 202047.
  double t0 = 0;
  for (int i = 0; i < warm + packets; ++i) {
    if (i == warm) t0 = ThreadCpuNs();
    std::copy(templ.begin(), templ.end(), scratch.begin());
    // The sequence number wraps at 65536, so it wraps about three times over a run.
    rtp::WriteSequenceNumber(scratch, uint16_t(i));
    OutgoingRTP o{scratch, templ.size(), {}};
    chain->OnOutgoingRTP(o, now);
    now += std::chrono::milliseconds(1);
    // A tick every 10 packets is one tick per 10 ms of chain time. The first tick comes at i = 0,
    // after `now` has reached 1 ms.
    if (i % 10 == 0) chain->OnTick(now);
  }
  const double t1 = ThreadCpuNs();
  // No allocation figure is returned here. MeasureSendAllocations runs the same loop separately.
  return {(t1 - t0) / packets, 0};
}

// Same loop as RunSend but without ticks, reporting heap allocations per packet instead of time. A
// result of 0.0000 means the steady-state send path allocates nothing per packet.
Result MeasureSendAllocations(int packets, bool reserve) {
  NullOutput out;
  auto chain = Build(out);
  chain->BindLocalStream(Video(42), Time{});
  std::vector<uint8_t> templ = Packet(0, 0, 0, reserve);
  std::vector<uint8_t> scratch(1500);
  Time now{};
  uint64_t before = 0;
  for (int i = 0; i < 2048 + packets; ++i) {
    if (i == 2048) before = g_allocations.load();
    std::copy(templ.begin(), templ.end(), scratch.begin());
    rtp::WriteSequenceNumber(scratch, uint16_t(i));
    OutgoingRTP o{scratch, templ.size(), {}};
    chain->OnOutgoingRTP(o, now);
    now += std::chrono::milliseconds(1);
  }
  return {0, double(g_allocations.load() - before) / packets};
}

// Builds 1024 packets once and reuses them in a cycle, rewriting the RTP and transport-wide
// sequence numbers in place so both keep increasing. The first 1024 iterations are warm-up.
Result RunReceive(int packets, bool ticks) {
  NullOutput out;
  auto chain = Build(out);
  chain->BindRemoteStream(Video(42), Time{});
  std::vector<std::vector<uint8_t>> pkts;
  // A timestamp of i * 3000 steps one 30 fps frame per packet on the 90 kHz clock.
  for (int i = 0; i < 1024; ++i) pkts.push_back(Packet(uint16_t(i), uint32_t(i * 3000), uint16_t(i), true));
  Time now{};
  uint64_t allocs_before = 0;
  double t0 = 0;
  for (int i = 0; i < 1024 + packets; ++i) {
    if (i == 1024) {
      t0 = ThreadCpuNs();
      allocs_before = g_allocations.load();
    }
    // The buffer index cycles modulo 1024. For example, i = 1500 reuses pkts[476] and gives it
    // sequence number 1500.
    auto& p = pkts[size_t(i) % pkts.size()];
    rtp::WriteSequenceNumber(p, uint16_t(i));
    // Transport-wide number follows the packet; rewrite it in place.
    if (auto at = rtp::PacketView::Parse(p)->ExtensionOffset(3)) rtp::WriteU16(p.data() + *at, uint16_t(i));
    now += std::chrono::milliseconds(1);
    // Drops one packet in 50, at i = 7, 57, 107 and so on. Skipped packets still advance the
    // sequence number and the clock, so the chain sees real gaps. No dropped index is a multiple
    // of 10, so no tick is lost.
    if (i % 50 == 7) continue;  // 2% loss
    chain->OnIncomingRTP(*rtp::PacketView::Parse(p), now);
    // Ticks run only when `ticks` is set. Comparing the two receive results shows what the ticks
    // cost.
    if (ticks && i % 10 == 0) chain->OnTick(now);
  }
  const double t1 = ThreadCpuNs();
  // The allocation count covers packet handling and, when enabled, the ticks.
  return {(t1 - t0) / packets, double(g_allocations.load() - allocs_before) / packets};
}

}  // namespace

int main() {
  // Used by every run. The allocation runs repeat the send loop separately because RunSend reports
  // time only.
  constexpr int kPackets = 200000;
  const Result send_reserved = RunSend(kPackets, true);
  const Result send_inserted = RunSend(kPackets, false);
  const Result send_alloc = MeasureSendAllocations(kPackets, true);
  const Result send_alloc_ins = MeasureSendAllocations(kPackets, false);
  const Result recv_no_ticks = RunReceive(kPackets, false);
  const Result recv = RunReceive(kPackets, true);
  std::printf("send, extension reserved:     %7.1f ns/packet  %.4f allocations/packet\n", send_reserved.ns_per_packet,
              send_alloc.allocations_per_packet);
  std::printf("send, extension inserted:     %7.1f ns/packet  %.4f allocations/packet\n", send_inserted.ns_per_packet,
              send_alloc_ins.allocations_per_packet);
  std::printf("receive, packets only:        %7.1f ns/packet  %.4f allocations/packet\n", recv_no_ticks.ns_per_packet,
              recv_no_ticks.allocations_per_packet);
  std::printf("receive, with 10 ms ticks:    %7.1f ns/packet  %.4f allocations/packet (NACK/RR/TWCC writes)\n",
              recv.ns_per_packet, recv.allocations_per_packet);
  // For example, 500 ns per packet gives 2,000,000 packets per core-second.
  std::printf("packets per core-second on the send path: %.0f\n", 1e9 / send_reserved.ns_per_packet);
  return 0;
}
