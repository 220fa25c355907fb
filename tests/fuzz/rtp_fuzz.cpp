// Feeds arbitrary bytes to the RTP and RTCP parsers and to the serializers behind them:
// whatever parses must serialize again within the size it claims, and nothing may read
// past the input.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "webrtc/rtp/demux.hpp"
#include "webrtc/rtp/packet.hpp"
#include "webrtc/rtp/rtcp_header.hpp"
#include "webrtc/rtp/rtcp_nack.hpp"
#include "webrtc/rtp/rtcp_psfb.hpp"
#include "webrtc/rtp/rtcp_report.hpp"
#include "webrtc/rtp/rtcp_sdes_bye.hpp"
#include "webrtc/rtp/rtcp_twcc.hpp"

namespace {

using namespace webrtc;

[[noreturn]] void Fail() { __builtin_trap(); }

template <class T>
void Reserialize(const T& packet) {
  std::vector<uint8_t> out(packet.Size());
  const size_t n = packet.Serialize(out);
  if (n != out.size()) Fail();
}

void FuzzRtp(std::span<const uint8_t> data) {
  auto view = rtp::PacketView::Parse(data);
  if (!view) return;
  volatile size_t sink = view->Payload().size();
  for (uint8_t id = 0; id < 16; ++id) {
    sink = sink + view->TransportSequenceNumber(id).value_or(0) + view->AbsSendTime(id).value_or(0) +
           view->StringExtension(id).value_or("").size();
  }
  const auto packet = rtp::Packet::FromView(*view);
  std::vector<uint8_t> out(packet.Size());
  if (packet.Serialize(out) != out.size()) Fail();
  auto again = rtp::PacketView::Parse(out);
  if (!again || again->SequenceNumber() != view->SequenceNumber() ||
      again->Payload().size() != view->Payload().size()) {
    Fail();
  }
}

void FuzzRtcp(std::span<const uint8_t> data) {
  rtcp::CompoundReader reader(data);
  while (auto h = reader.Next()) {
    if (auto p = rtcp::SenderReport::Parse(*h)) Reserialize(*p);
    if (auto p = rtcp::ReceiverReport::Parse(*h)) Reserialize(*p);
    if (auto p = rtcp::Sdes::Parse(*h)) Reserialize(*p);
    if (auto p = rtcp::Bye::Parse(*h)) Reserialize(*p);
    if (auto p = rtcp::Nack::Parse(*h)) {
      Reserialize(*p);
      volatile size_t n = p->LostSequenceNumbers().size();
      (void)n;
    }
    if (auto p = rtcp::Pli::Parse(*h)) Reserialize(*p);
    if (auto p = rtcp::Fir::Parse(*h)) Reserialize(*p);
    if (auto p = rtcp::Remb::Parse(*h)) {
      volatile uint64_t b = p->bitrate_bps;
      (void)b;
    }
    if (auto p = rtcp::TransportFeedback::Parse(*h)) {
      Reserialize(*p);
      // What we write must read back to the same statuses.
      std::vector<uint8_t> out(p->Size());
      p->Serialize(out);
      auto header = rtcp::ParseHeader(out);
      if (!header) Fail();
      auto back = rtcp::TransportFeedback::Parse(*header);
      if (!back || back->Packets() != p->Packets()) Fail();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  // Both parsers see every input, not only what the demultiplexer would route to them.
  (void)rtp::Classify(input);
  FuzzRtp(input);
  FuzzRtcp(input);
  return 0;
}
