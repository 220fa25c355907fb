#pragma once
#include <cstdint>
#include <vector>

#include "webrtc/rtp/packet.hpp"
#include "webrtc/srtp/profile.hpp"

// An RTP packet with a header extension and a payload that depends on seq, followed by
// room for the SRTP tag.
inline std::vector<uint8_t> MakeRtp(uint32_t ssrc, uint16_t seq, size_t payload_size = 160) {
  std::vector<uint8_t> payload(payload_size);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(i * 7 + seq);
  webrtc::rtp::Packet p;
  p.SetPayloadType(96);
  p.SetSequenceNumber(seq);
  p.SetTimestamp(seq * 3000u);
  p.SetSsrc(ssrc);
  p.SetTransportSequenceNumber(3, seq);
  p.SetPayload(payload);
  std::vector<uint8_t> out(p.Size() + webrtc::srtp::kMaxRtcpOverhead);
  out.resize(p.Serialize(out));
  return out;
}

// A receiver report from `ssrc` with one report block.
inline std::vector<uint8_t> MakeRtcp(uint32_t ssrc, uint32_t highest) {
  std::vector<uint8_t> p = {0x81, 201, 0, 7, uint8_t(ssrc >> 24), uint8_t(ssrc >> 16), uint8_t(ssrc >> 8),
                            uint8_t(ssrc), 0x11, 0x22, 0x33, 0x44, 0, 0, 0, 1,
                            uint8_t(highest >> 24), uint8_t(highest >> 16), uint8_t(highest >> 8), uint8_t(highest),
                            0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0};
  return p;
}
