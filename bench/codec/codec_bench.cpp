// CPU cost of the video path's codec work: reassembling frames from RTP packets (VP8 and
// H.264 FU-A, in order and with 1% of packets lost), and payloading frames into RTP payloads.
// Prints ns per packet and the heap one reassembler holds once warm. Times are this
// thread's CPU time; every loop is bounded by a count.
//
//   bench_codec [frames]   (default 20000 frames of 10 packets)
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "webrtc/codec/h264.hpp"
#include "webrtc/codec/sample_builder.hpp"
#include "webrtc/codec/vp8.hpp"
#include "webrtc/rtp/packet.hpp"

namespace {
std::atomic<long long> heap_live{0};
}
void* operator new(size_t n) {
  auto* p = static_cast<size_t*>(std::malloc(n + sizeof(std::max_align_t)));
  if (!p) throw std::bad_alloc();
  *p = n;
  heap_live += (long long)n;
  return reinterpret_cast<char*>(p) + sizeof(std::max_align_t);
}
void operator delete(void* p) noexcept {
  if (!p) return;
  auto* base = reinterpret_cast<size_t*>(static_cast<char*>(p) - sizeof(std::max_align_t));
  heap_live -= (long long)*base;
  std::free(base);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }

namespace {

using namespace webrtc;

double CpuNow() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e9 + double(ts.tv_nsec);
}

constexpr size_t kPayload = 1200 - 12 - 20;  // room for a header and a few extensions

// Serialized packets of `frames` frames of `perFrame` packets, dropping every 100th when
// `lossy`; payloads from the codec's payloader so the depacketizer sees real input.
std::vector<std::vector<uint8_t>> MakePackets(codec::Payloader& payloader, const std::vector<uint8_t>& frame,
                                              size_t frames, bool lossy) {
  std::vector<std::vector<uint8_t>> out;
  codec::PayloadList list;
  uint16_t seq = 0;
  for (size_t f = 0; f < frames; ++f) {
    list.Clear();
    if (!payloader.Packetize(frame, kPayload, list)) std::abort();
    for (size_t i = 0; i < list.Count(); ++i, ++seq) {
      if (lossy && seq % 100 == 99) continue;
      rtp::Packet p;
      p.SetPayloadType(96);
      p.SetSequenceNumber(seq);
      p.SetTimestamp(uint32_t(f * 3000));
      p.SetMarker(i + 1 == list.Count());
      p.SetPayload(list[i]);
      std::vector<uint8_t> b(p.Size());
      p.Serialize(b);
      out.push_back(std::move(b));
    }
  }
  return out;
}

void BenchReassembly(const char* name, std::unique_ptr<codec::Depacketizer> d,
                     const std::vector<std::vector<uint8_t>>& packets) {
  const long long heapBefore = heap_live;
  codec::SampleBuilderSettings s;
  s.depacketizer = std::move(d);
  auto b = codec::SampleBuilder::Create(std::move(s));
  if (!b) std::abort();
  size_t frames = 0, dropped = 0;
  long long heapWarm = 0;
  const double t0 = CpuNow();
  for (size_t i = 0; i < packets.size(); ++i) {
    b->Push(*rtp::PacketView::Parse(packets[i]));
    while (auto f = b->Pop()) {
      ++frames;
      dropped += f->droppedBefore;
    }
    if (i == packets.size() / 2) heapWarm = heap_live - heapBefore;
  }
  b->Flush();
  while (b->Pop()) ++frames;
  const double ns = CpuNow() - t0;
  std::printf("reassembly %-14s %8.1f ns/packet  %9zu packets  %7zu frames  %6zu dropped  heap %.0f KiB\n", name,
              ns / double(packets.size()), packets.size(), frames, dropped, double(heapWarm) / 1024);
}

void BenchPayloader(const char* name, codec::Payloader& p, const std::vector<uint8_t>& frame, size_t frames) {
  codec::PayloadList list;
  size_t packets = 0;
  const double t0 = CpuNow();
  for (size_t f = 0; f < frames; ++f) {
    list.Clear();
    if (!p.Packetize(frame, kPayload, list)) std::abort();
    packets += list.Count();
  }
  const double ns = CpuNow() - t0;
  std::printf("payloading %-14s %8.1f ns/packet  %8.0f ns/frame of %zu bytes\n", name, ns / double(packets),
              ns / double(frames), frame.size());
}

}  // namespace

int main(int argc, char** argv) {
  const size_t frames = argc > 1 ? std::stoul(argv[1]) : 20000;
  std::vector<uint8_t> vp8Frame(10 * (kPayload - 1));
  for (size_t i = 0; i < vp8Frame.size(); ++i) vp8Frame[i] = uint8_t(i * 31);
  // One IDR slice, fragmented into about ten FU-A packets.
  std::vector<uint8_t> h264Frame = {0, 0, 0, 1, 0x65};
  h264Frame.resize(4 + 10 * (kPayload - 2), 0x5a);

  codec::Vp8Payloader vp8;
  codec::H264Payloader h264;
  for (bool lossy : {false, true}) {
    const auto vp8Packets = MakePackets(vp8, vp8Frame, frames, lossy);
    const auto h264Packets = MakePackets(h264, h264Frame, frames, lossy);
    BenchReassembly(lossy ? "vp8 1% loss" : "vp8", std::make_unique<codec::Vp8Depacketizer>(), vp8Packets);
    BenchReassembly(lossy ? "h264 1% loss" : "h264", std::make_unique<codec::H264Depacketizer>(), h264Packets);
  }
  BenchPayloader("vp8", vp8, vp8Frame, frames);
  BenchPayloader("h264", h264, h264Frame, frames);
  return 0;
}
