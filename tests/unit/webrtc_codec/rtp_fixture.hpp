/*
 * Test helpers that serialize one RTP packet from a sequence number, timestamp, marker and
 * payload, and parse such bytes back into the packet view that Push takes.
 */
#pragma once
// Builds serialized RTP packets for feeding the reassembler.
#include <cstdint>
#include <span>
#include <vector>

#include "webrtc/rtp/packet.hpp"

namespace webrtc::codec::testing {

inline std::vector<uint8_t> RtpBytes(uint16_t seq, uint32_t ts, bool marker, std::span<const uint8_t> payload) {
  rtp::Packet p;
  p.SetPayloadType(96);
  p.SetSsrc(0x11223344);
  p.SetSequenceNumber(seq);
  p.SetTimestamp(ts);
  p.SetMarker(marker);
  p.SetPayload(payload);
  std::vector<uint8_t> out(p.Size());
  // Serialize returns the number of bytes written, and the resize trims the buffer to that length.
  out.resize(p.Serialize(out));
  return out;
}

inline rtp::PacketView View(const std::vector<uint8_t>& bytes) { return *rtp::PacketView::Parse(bytes); }

}  // namespace webrtc::codec::testing
