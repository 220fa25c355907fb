#pragma once
// Sorts a datagram that arrived on the shared ICE transport by its first byte (RFC 7983),
// and tells RTCP from RTP by the packet-type byte (RFC 5761).
#include <cstdint>
#include <span>

namespace webrtc::rtp {

enum class PacketKind { Stun, Dtls, TurnChannel, Rtp, Rtcp, Unknown };

PacketKind Classify(std::span<const uint8_t> datagram);

const char* ToString(PacketKind kind);

}  // namespace webrtc::rtp
