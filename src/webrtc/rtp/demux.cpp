/*
 * Classifies a datagram by ranges of its first byte and checks lengths only in the RTP/RTCP range,
 * where a packet too short for its kind is Unknown. ToString names each kind for logs.
 */
#include "webrtc/rtp/demux.hpp"

namespace webrtc::rtp {
namespace {
constexpr size_t kRtpMinSize = 12;
constexpr size_t kRtcpMinSize = 4;
}  // namespace

PacketKind Classify(std::span<const uint8_t> d) {
  if (d.empty()) return PacketKind::Unknown;
  const uint8_t b = d[0];
  if (b <= 3) return PacketKind::Stun;
  if (b >= 20 && b <= 63) return PacketKind::Dtls;
  if (b >= 64 && b <= 79) return PacketKind::TurnChannel;
  if (b >= 128 && b <= 191) {
    // A 4 to 11 byte datagram can still be RTCP but never RTP: with second byte 200 it is Rtcp,
    // with second byte 96 it is Unknown.
    if (d.size() < kRtcpMinSize) return PacketKind::Unknown;
    // RTCP packet types 192..223 land where RTP would carry marker=1 and PT 64..95,
    // which RFC 5761 reserves for exactly this reason.
    const uint8_t pt = d[1];
    if (pt >= 192 && pt <= 223) return PacketKind::Rtcp;
    if (d.size() < kRtpMinSize) return PacketKind::Unknown;
    return PacketKind::Rtp;
  }
  return PacketKind::Unknown;
}

const char* ToString(PacketKind kind) {
  switch (kind) {
    case PacketKind::Stun: return "stun";
    case PacketKind::Dtls: return "dtls";
    case PacketKind::TurnChannel: return "turn-channel";
    case PacketKind::Rtp: return "rtp";
    case PacketKind::Rtcp: return "rtcp";
    case PacketKind::Unknown: break;
  }
  // Unknown, and any value outside the enumerators, map to "unknown".
  return "unknown";
}

}  // namespace webrtc::rtp
