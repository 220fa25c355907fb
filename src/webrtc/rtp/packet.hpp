#pragma once
// RTP packets (RFC 3550) with RFC 8285 header extensions.
//
//  0                   1                   2                   3
//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |V=2|P|X|  CC   |M|     PT      |       sequence number         |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |                           timestamp                           |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |           synchronization source (SSRC) identifier            |
// +=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+
// |            contributing source (CSRC) identifiers             |
// |                             ....                              |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |  0xBEDE (one-byte) / 0x100x (two-byte) |       length (words) |
// |                        extension elements                     |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |                     payload ...   | padding ... | pad count   |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace webrtc::rtp {

inline constexpr size_t kFixedHeaderSize = 12;
inline constexpr size_t kMaxCsrcs = 15;
// More elements than this are not indexed; no real sender puts that many in one packet.
inline constexpr size_t kMaxExtensions = 16;
inline constexpr uint16_t kOneByteExtensionProfile = 0xBEDE;
inline constexpr uint16_t kTwoByteExtensionProfile = 0x1000;  // low 4 bits: appbits

// Size of the header (fixed part, CSRCs, extension block) when it fits in `data` and the
// version is 2; nothing otherwise. Cheap enough for the per-packet SRTP path.
std::optional<size_t> HeaderSize(std::span<const uint8_t> data);

struct AudioLevel {
  bool voiceActivity = false;
  uint8_t level = 0;  // -dBov, 0..127
};

// A parsed, read-only view of an RTP packet. It borrows the bytes: they must outlive it.
// Extensions are indexed once here so the typed getters are a short scan, not a re-parse.
class PacketView {
 public:
  static std::optional<PacketView> Parse(std::span<const uint8_t> data);

  bool Marker() const { return (data_[1] & 0x80) != 0; }
  uint8_t PayloadType() const { return data_[1] & 0x7f; }
  uint16_t SequenceNumber() const;
  uint32_t Timestamp() const;
  uint32_t Ssrc() const;
  size_t CsrcCount() const { return data_[0] & 0x0f; }
  uint32_t Csrc(size_t i) const;

  size_t HeaderSize() const { return header_size_; }
  size_t PaddingSize() const { return padding_size_; }
  std::span<const uint8_t> Payload() const;
  std::span<const uint8_t> Data() const { return data_; }

  bool HasExtensions() const { return (data_[0] & 0x10) != 0; }
  // Profile of the extension block (0xBEDE, 0x100x, or another); 0 without one.
  uint16_t ExtensionProfile() const { return ext_profile_; }
  size_t ExtensionCount() const { return ext_count_; }
  // The i-th indexed element in packet order (i < ExtensionCount()).
  std::pair<uint8_t, std::span<const uint8_t>> ExtensionAt(size_t i) const {
    return {ext_[i].id, data_.subspan(ext_[i].offset, ext_[i].length)};
  }
  // Value bytes of the element with this id; empty when absent.
  std::span<const uint8_t> Extension(uint8_t id) const;
  // Offset of the element's value inside the packet, for rewriting it in place.
  std::optional<size_t> ExtensionOffset(uint8_t id) const;

  // Typed getters; each answers nothing when the element is absent or has the wrong size.
  std::optional<uint16_t> TransportSequenceNumber(uint8_t id) const;
  std::optional<std::string_view> StringExtension(uint8_t id) const;  // MID, RID
  std::optional<uint32_t> AbsSendTime(uint8_t id) const;              // 6.18 fixed point
  std::optional<AudioLevel> GetAudioLevel(uint8_t id) const;

 private:
  struct Element {
    uint8_t id;
    uint8_t length;
    uint16_t offset;
  };
  bool IndexExtensions(size_t start, size_t length);
  const Element* Find(uint8_t id) const;

  std::span<const uint8_t> data_;
  size_t header_size_ = 0;
  size_t padding_size_ = 0;
  uint16_t ext_profile_ = 0;
  uint8_t ext_count_ = 0;
  std::array<Element, kMaxExtensions> ext_{};
};

// A writable packet: header fields, CSRCs and extensions held inline (no heap), the payload
// borrowed. Serialize() writes into a caller buffer.
class Packet {
 public:
  static constexpr size_t kMaxExtensionBytes = 255;

  Packet() = default;
  // Copies header fields, CSRCs and extensions; borrows the view's payload and padding.
  static Packet FromView(const PacketView& view);

  bool Marker() const { return marker_; }
  uint8_t PayloadType() const { return payload_type_; }
  uint16_t SequenceNumber() const { return sequence_number_; }
  uint32_t Timestamp() const { return timestamp_; }
  uint32_t Ssrc() const { return ssrc_; }
  std::span<const uint32_t> Csrcs() const { return {csrcs_.data(), csrc_count_}; }
  std::span<const uint8_t> Payload() const { return payload_; }
  uint8_t PaddingSize() const { return padding_size_; }

  void SetMarker(bool m) { marker_ = m; }
  void SetPayloadType(uint8_t pt) { payload_type_ = pt & 0x7f; }
  void SetSequenceNumber(uint16_t s) { sequence_number_ = s; }
  void SetTimestamp(uint32_t t) { timestamp_ = t; }
  void SetSsrc(uint32_t s) { ssrc_ = s; }
  bool SetCsrcs(std::span<const uint32_t> csrcs);
  // The payload is borrowed: it must stay valid until Serialize().
  void SetPayload(std::span<const uint8_t> payload) { payload_ = payload; }
  // Padding bytes to append (0 for none); the last one carries the count.
  void SetPaddingSize(uint8_t n) { padding_size_ = n; }

  // Adds or replaces an element. Ids 1..14 with 1..16 bytes keep the one-byte form; any
  // other id (up to 255) or size (0..255) switches the packet to the two-byte form.
  bool SetExtension(uint8_t id, std::span<const uint8_t> value);
  bool SetTransportSequenceNumber(uint8_t id, uint16_t seq);
  bool SetStringExtension(uint8_t id, std::string_view value);
  bool RemoveExtension(uint8_t id);
  std::span<const uint8_t> Extension(uint8_t id) const;

  size_t Size() const;
  // Bytes written, or 0 when `out` is too small.
  size_t Serialize(std::span<uint8_t> out) const;

 private:
  struct Element {
    uint8_t id;
    uint8_t length;
    uint16_t offset;  // into ext_data_
  };
  bool UsesTwoByteForm() const;
  size_t ExtensionBlockSize() const;
  size_t WriteExtensions(uint8_t* p) const;

  bool marker_ = false;
  uint8_t payload_type_ = 0;
  uint16_t sequence_number_ = 0;
  uint32_t timestamp_ = 0;
  uint32_t ssrc_ = 0;
  uint8_t csrc_count_ = 0;
  std::array<uint32_t, kMaxCsrcs> csrcs_{};
  uint8_t ext_count_ = 0;
  std::array<Element, kMaxExtensions> ext_{};
  uint16_t ext_used_ = 0;
  std::array<uint8_t, kMaxExtensionBytes> ext_data_{};
  std::span<const uint8_t> payload_;
  uint8_t padding_size_ = 0;
};

// In-place rewrites of a serialized packet, for forwarding one packet to many receivers
// without re-serializing it. The caller has parsed (or built) the packet, so the fixed
// header is known to be there.
inline void WriteSequenceNumber(std::span<uint8_t> packet, uint16_t seq) {
  packet[2] = uint8_t(seq >> 8);
  packet[3] = uint8_t(seq);
}
inline void WriteTimestamp(std::span<uint8_t> packet, uint32_t ts) {
  for (int i = 0; i < 4; ++i) packet[4 + i] = uint8_t(ts >> (24 - 8 * i));
}
inline void WriteSsrc(std::span<uint8_t> packet, uint32_t ssrc) {
  for (int i = 0; i < 4; ++i) packet[8 + i] = uint8_t(ssrc >> (24 - 8 * i));
}
inline void WritePayloadType(std::span<uint8_t> packet, uint8_t pt) {
  packet[1] = uint8_t((packet[1] & 0x80) | (pt & 0x7f));
}

}  // namespace webrtc::rtp
