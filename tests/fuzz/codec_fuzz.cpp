// Feeds arbitrary bytes to the video depacketizers, payloaders and frame reassembler.
// Whatever a payloader makes must depacketize again to the same frame (less the NAL units it
// drops on purpose) within the payload limit; the reassembler must never read outside what
// it holds, whatever order, gaps or payloads the packets come with.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "webrtc/codec/h264.hpp"
#include "webrtc/codec/sample_builder.hpp"
#include "webrtc/codec/vp8.hpp"
#include "webrtc/rtp/packet.hpp"

namespace {

using namespace webrtc;
using Bytes = std::vector<uint8_t>;

[[noreturn]] void Fail() { __builtin_trap(); }

void Depacketize(codec::Depacketizer& d, std::span<const uint8_t> payload) {
  Bytes out = {0xee};
  d.BeginFrame();
  (void)d.IsPartitionHead(payload);
  auto r = d.Unmarshal(payload, out);
  if (r && *r != out.size() - 1) Fail();
  (void)d.EndFrame();
}

void RoundTrip(codec::Payloader& p, codec::Depacketizer& d, std::span<const uint8_t> frame, size_t maxPayload,
               const Bytes& want) {
  codec::PayloadList list;
  if (!p.Packetize(frame, maxPayload, list)) Fail();
  Bytes out;
  d.BeginFrame();
  for (size_t i = 0; i < list.Count(); ++i) {
    if (list[i].size() > maxPayload) Fail();
    if (!d.Unmarshal(list[i], out)) Fail();
  }
  if (!d.EndFrame()) Fail();
  if (out != want) Fail();
}

// What the H.264 payloader must carry: every NAL unit it does not drop, in Annex B, except
// the parameter sets it still holds for the next frame at the end.
Bytes H264Expected(std::span<const uint8_t> frame, size_t maxPayload) {
  Bytes out;
  size_t sent = 0;  // length of `out` that has left the payloader
  size_t held = 0;  // STAP-A body bytes of the held parameter sets
  codec::h264::ForEachNal(frame, [&](std::span<const uint8_t> nal) {
    const uint8_t t = codec::h264::NalType(nal[0]);
    if (t == 0 || t == codec::h264::kAud || t == codec::h264::kFiller || t >= codec::h264::kStapA) return;
    const bool aggregable = nal.size() <= 0xffff && 3 + nal.size() <= maxPayload;
    const bool param = t == codec::h264::kSps || t == codec::h264::kPps;
    if (param && held > 0 && (!aggregable || 1 + held + 2 + nal.size() > maxPayload)) {
      sent = out.size();
      held = 0;
    }
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), nal.begin(), nal.end());
    if (param && aggregable) {
      held += 2 + nal.size();
    } else {
      sent = out.size();
      held = 0;
    }
  });
  out.resize(sent);
  return out;
}

// Records of [seq delta][ts delta][flags][length][payload] drive a small reassembler.
void Reassemble(std::span<const uint8_t> data, bool h264) {
  codec::SampleBuilderSettings s;
  s.maxLate = 16;
  s.clockRate = 1000;
  s.maxDelay = std::chrono::milliseconds(200);
  if (h264) {
    s.depacketizer = std::make_unique<codec::H264Depacketizer>();
  } else {
    s.depacketizer = std::make_unique<codec::Vp8Depacketizer>();
  }
  auto b = codec::SampleBuilder::Create(std::move(s));
  if (!b) Fail();
  uint16_t seq = 0;
  uint32_t ts = 0;
  Bytes packet;
  size_t i = 0;
  while (i + 4 <= data.size()) {
    seq = uint16_t(seq + int8_t(data[i]));
    ts += data[i + 1];
    const bool marker = data[i + 2] & 1;
    const size_t len = std::min<size_t>(data[i + 3], data.size() - i - 4);
    rtp::Packet p;
    p.SetSequenceNumber(seq);
    p.SetTimestamp(ts);
    p.SetMarker(marker);
    p.SetPayload(data.subspan(i + 4, len));
    packet.assign(p.Size(), 0);
    packet.resize(p.Serialize(packet));
    i += 4 + len;
    const auto view = rtp::PacketView::Parse(packet);
    if (!view) Fail();
    b->Push(*view);
    packet.assign(packet.size(), 0xa5);  // the reassembler must have copied what it keeps
    while (auto f = b->Pop()) {
      if (f->duration.count() < 0) Fail();
    }
    if (data[i - 4 + 2] & 2) b->Flush();
  }
  b->Flush();
  while (b->Pop()) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> in(data, size);
  codec::Vp8Depacketizer vp8d;
  codec::H264Depacketizer h264d;
  Depacketize(vp8d, in);
  Depacketize(h264d, in);
  if (size == 0) return 0;

  const size_t maxPayload = 3 + data[0] % 64;
  const auto frame = in.subspan(1);
  codec::Vp8Payloader vp8p;
  codec::H264Payloader h264p;
  RoundTrip(vp8p, vp8d, frame, maxPayload, Bytes(frame.begin(), frame.end()));
  RoundTrip(h264p, h264d, frame, maxPayload, H264Expected(frame, maxPayload));

  Reassemble(frame, (data[0] & 0x80) != 0);
  return 0;
}
