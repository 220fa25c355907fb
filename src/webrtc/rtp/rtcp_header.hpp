#pragma once
// RTCP common header (RFC 3550 6.4) and iteration over a compound packet.
//
//  0                   1                   2                   3
//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |V=2|P| RC/FMT  |      PT       |      length (words - 1)       |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace webrtc::rtcp {

enum PacketType : uint8_t {
  kSenderReport = 200,
  kReceiverReport = 201,
  kSdes = 202,
  kBye = 203,
  kApp = 204,
  kRtpFeedback = 205,
  kPayloadFeedback = 206,
  kExtendedReport = 207,
};

inline constexpr size_t kHeaderSize = 4;
inline constexpr uint8_t kMaxCount = 31;

// One RTCP packet inside a compound datagram, as borrowed spans.
struct CommonHeader {
  uint8_t count = 0;  // RC, SC or FMT
  uint8_t type = 0;
  std::span<const uint8_t> packet;  // the whole packet, header and padding included
  std::span<const uint8_t> body;    // after the header, padding removed
};

// Parses the packet at the front of `data`: version 2, a length inside `data`, and a padding
// count that fits in the packet.
std::optional<CommonHeader> ParseHeader(std::span<const uint8_t> data);

// Walks a compound packet. Next() yields each packet in turn and nothing at the end or at
// the first malformed one; Malformed() then says which, so the caller can count the drop.
class CompoundReader {
 public:
  explicit CompoundReader(std::span<const uint8_t> data) : rest_(data) {}
  std::optional<CommonHeader> Next();
  bool Malformed() const { return malformed_; }

 private:
  std::span<const uint8_t> rest_;
  bool malformed_ = false;
};

// Writes a header for a packet of `size` bytes (a multiple of 4, at least 4).
void WriteHeader(uint8_t* p, uint8_t count, uint8_t type, size_t size, bool padding = false);

// Sender and media SSRC that open every RTPFB/PSFB message (RFC 4585 6.1), then the FCI.
struct FeedbackHeader {
  uint32_t sender_ssrc = 0;
  uint32_t media_ssrc = 0;
  std::span<const uint8_t> fci;
};
inline constexpr size_t kFeedbackHeaderSize = kHeaderSize + 8;
std::optional<FeedbackHeader> ParseFeedback(const CommonHeader& h, uint8_t type, uint8_t fmt);

}  // namespace webrtc::rtcp
