/*
 * Test doubles shared by the interceptor tests. RecordingOutput captures each RTCP compound and
 * resent RTP packet a chain writes, so tests can parse and compare them. BuildRtp and Rtp
 * serialize packets from a small spec. VideoStream and AudioStream describe streams with and
 * without NACK and PLI feedback. T0, Ms and Context fix the clock origin and the chain context
 * that every test uses.
 */
#pragma once
// Test doubles for the chain: a recording output and an RTP packet builder.
#include <cstdint>
#include <optional>
#include <vector>

#include "webrtc/interceptor/interceptor.hpp"
#include "webrtc/rtp/packet.hpp"

namespace webrtc::interceptor::testing {

using Bytes = std::vector<uint8_t>;

class RecordingOutput final : public OutputListener {
 public:
  // Both hooks copy the span's bytes into owned vectors, so they stay available after the call
  // returns.
  void SendRTCP(std::span<const uint8_t> compound) override { rtcp.emplace_back(compound.begin(), compound.end()); }
  void ResendRTP(std::span<const uint8_t> packet) override { rtp.emplace_back(packet.begin(), packet.end()); }

  // Everything sent so far, parsed.
  CompoundRTCP Parsed(size_t i) const {
    CompoundRTCP out;
    ParseCompound(rtcp.at(i), out);
    return out;
  }
  void Clear() {
    rtcp.clear();
    rtp.clear();
  }

  std::vector<Bytes> rtcp;
  std::vector<Bytes> rtp;
};

struct RtpSpec {
  uint32_t ssrc = 1111;
  uint16_t seq = 0;
  uint32_t timestamp = 0;
  uint8_t payloadType = 96;
  size_t payloadSize = 100;
  std::optional<std::pair<uint8_t, uint16_t>> transportSeq;  // extension id, value
};

// Declared before Rtp so that Rtp can call it though its body follows.
inline Bytes BuildRtp(const RtpSpec& packet);

// The common case: a packet of one stream with a sequence number (and timestamp).
inline Bytes Rtp(uint32_t ssrc, uint16_t seq, uint32_t timestamp = 0) {
  RtpSpec s;
  s.ssrc = ssrc;
  s.seq = seq;
  s.timestamp = timestamp;
  return BuildRtp(s);
}

inline Bytes BuildRtp(const RtpSpec& packet) {
  // The payload is filled with 0xab bytes; payloadSize sets its length, which the oversized-packet
  // test raises to 1600.
  std::vector<uint8_t> payload(packet.payloadSize, 0xab);
  rtp::Packet p;
  p.SetSsrc(packet.ssrc);
  p.SetSequenceNumber(packet.seq);
  p.SetTimestamp(packet.timestamp);
  p.SetPayloadType(packet.payloadType);
  p.SetPayload(payload);
  // The transport-cc extension is added only when the spec sets transportSeq.
  if (packet.transportSeq) p.SetTransportSequenceNumber(packet.transportSeq->first, packet.transportSeq->second);
  Bytes out(p.Size());
  p.Serialize(out);
  return out;
}

inline rtp::PacketView View(const Bytes& bytes) { return *rtp::PacketView::Parse(bytes); }

inline StreamInfo VideoStream(uint32_t ssrc, uint8_t twccId = 0) {
  StreamInfo s;
  s.ssrc = ssrc;
  s.payloadType = 96;
  s.clockRate = 90000;
  s.kind = MediaKind::Video;
  s.mimeType = "video/VP8";
  s.rtcpFeedback = {{"goog-remb", ""}, {"ccm", "fir"}, {"nack", ""}, {"nack", "pli"}, {"transport-cc", ""}};
  s.transportCCExtensionID = twccId;
  return s;
}

inline StreamInfo AudioStream(uint32_t ssrc, uint8_t twccId = 0) {
  StreamInfo s;
  s.ssrc = ssrc;
  s.payloadType = 111;
  s.clockRate = 48000;
  s.kind = MediaKind::Audio;
  s.mimeType = "audio/opus";
  s.rtcpFeedback = {{"transport-cc", ""}};
  s.transportCCExtensionID = twccId;
  return s;
}

// T0 is one hour after the Time epoch. With a zero wall offset, that makes NTP seconds 3600 plus
// the epoch delta, which the sender report test relies on.
inline Time T0() { return Time{} + std::chrono::hours(1); }
inline Time Ms(int64_t ms) { return T0() + std::chrono::milliseconds(ms); }

// The default sender SSRC 0xfeed is the value the NACK generator test expects in sender_ssrc.
inline ChainContext Context(OutputListener& out, uint32_t senderSSRC = 0xfeed) {
  ChainContext c;
  c.output = &out;
  c.senderSSRC = senderSSRC;
  return c;
}

}  // namespace webrtc::interceptor::testing
