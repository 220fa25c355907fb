/*
 * Reads and writes RTCP Sender and Receiver Reports and their 24-byte report blocks. Both Parse
 * methods check the packet type and body size, then hand the bytes after the fixed fields to
 * ParseBlocks. ParseBlocks reads as many blocks as the header's count field says. Serialize
 * computes Size(), writes the common header with the block count, then the fixed fields and each
 * block at its offset.
 */
#include "webrtc/rtp/rtcp_report.hpp"

#include "webrtc/rtp/byte_io.hpp"

namespace webrtc::rtcp {
namespace {
using rtp::ReadU32;
using rtp::WriteU32;

// 4 (SSRC) + 8 (NTP) + 4 (RTP timestamp) + 4 (packet count) + 4 (octet count) = 24.
constexpr size_t kSenderInfoSize = 24;  // SSRC + NTP + RTP ts + counts

// `count` comes from the 5-bit RC field, so at most 31 blocks, 744 bytes, are read.
std::optional<std::vector<ReportBlock>> ParseBlocks(std::span<const uint8_t> p, size_t count) {
  // Anything after the blocks is a profile-specific extension; it is allowed and skipped.
  if (p.size() < count * ReportBlock::kSize) return std::nullopt;
  std::vector<ReportBlock> blocks;
  blocks.reserve(count);
  // Block i starts at i * 24; the size check above guarantees each block is fully inside `p`.
  for (size_t i = 0; i < count; ++i) blocks.push_back(ReportBlock::Parse(&p[i * ReportBlock::kSize]));
  return blocks;
}
}  // namespace

ReportBlock ReportBlock::Parse(const uint8_t* p) {
  ReportBlock b;
  b.ssrc = ReadU32(p);
  b.fraction_lost = p[4];
  const uint32_t lost = rtp::ReadU24(p + 5);
  // Sign-extends the 24-bit value: 0xFFFFFF becomes -1, while 0x000005 stays 5.
  b.cumulative_lost = (lost & 0x800000) ? int32_t(lost | 0xff000000u) : int32_t(lost);
  b.extended_highest_seq = ReadU32(p + 8);
  b.jitter = ReadU32(p + 12);
  b.last_sr = ReadU32(p + 16);
  b.delay_since_last_sr = ReadU32(p + 20);
  return b;
}

void ReportBlock::Write(uint8_t* p) const {
  WriteU32(p, ssrc);
  p[4] = fraction_lost;
  // Clamp to what 24 signed bits hold rather than wrapping to a wrong sign.
  const int32_t lost = cumulative_lost > 0x7fffff ? 0x7fffff
                       : cumulative_lost < -0x800000 ? -0x800000
                                                     : cumulative_lost;
  // Masking keeps the two's-complement low 24 bits, so -1 is written as 0xFFFFFF.
  rtp::WriteU24(p + 5, uint32_t(lost) & 0xffffff);
  WriteU32(p + 8, extended_highest_seq);
  WriteU32(p + 12, jitter);
  WriteU32(p + 16, last_sr);
  WriteU32(p + 20, delay_since_last_sr);
}

std::optional<SenderReport> SenderReport::Parse(const CommonHeader& h) {
  // The SR body must hold the whole 24-byte sender info before any block.
  if (h.type != kSenderReport || h.body.size() < kSenderInfoSize) return std::nullopt;
  auto blocks = ParseBlocks(h.body.subspan(kSenderInfoSize), h.count);
  if (!blocks) return std::nullopt;
  SenderReport sr;
  sr.sender_ssrc = ReadU32(&h.body[0]);
  // The 64-bit NTP timestamp follows the SSRC at body offset 4.
  sr.ntp_timestamp = rtp::ReadU64(&h.body[4]);
  sr.rtp_timestamp = ReadU32(&h.body[12]);
  sr.packet_count = ReadU32(&h.body[16]);
  sr.octet_count = ReadU32(&h.body[20]);
  sr.report_blocks = std::move(*blocks);
  return sr;
}

size_t SenderReport::Size() const {
  return kHeaderSize + kSenderInfoSize + report_blocks.size() * ReportBlock::kSize;
}

size_t SenderReport::Serialize(std::span<uint8_t> out) const {
  const size_t size = Size();
  // More than 31 blocks cannot be counted in the 5-bit RC field, so nothing is written and 0 is
  // returned.
  if (out.size() < size || report_blocks.size() > kMaxCount) return 0;
  uint8_t* p = out.data();
  // Offsets in `out` are 4 bytes past the body offsets: the sender info runs from 4 to 27, and the
  // blocks start at 28.
  WriteHeader(p, uint8_t(report_blocks.size()), kSenderReport, size);
  WriteU32(p + 4, sender_ssrc);
  rtp::WriteU64(p + 8, ntp_timestamp);
  WriteU32(p + 16, rtp_timestamp);
  WriteU32(p + 20, packet_count);
  WriteU32(p + 24, octet_count);
  for (size_t i = 0; i < report_blocks.size(); ++i) report_blocks[i].Write(p + 28 + i * ReportBlock::kSize);
  return size;
}

std::optional<ReceiverReport> ReceiverReport::Parse(const CommonHeader& h) {
  // The RR body has only the sender SSRC before the blocks.
  if (h.type != kReceiverReport || h.body.size() < 4) return std::nullopt;
  auto blocks = ParseBlocks(h.body.subspan(4), h.count);
  if (!blocks) return std::nullopt;
  ReceiverReport rr;
  rr.sender_ssrc = ReadU32(&h.body[0]);
  rr.report_blocks = std::move(*blocks);
  return rr;
}

size_t ReceiverReport::Size() const { return kHeaderSize + 4 + report_blocks.size() * ReportBlock::kSize; }

size_t ReceiverReport::Serialize(std::span<uint8_t> out) const {
  const size_t size = Size();
  if (out.size() < size || report_blocks.size() > kMaxCount) return 0;
  uint8_t* p = out.data();
  WriteHeader(p, uint8_t(report_blocks.size()), kReceiverReport, size);
  WriteU32(p + 4, sender_ssrc);
  // The blocks start at 8, right after the header and the sender SSRC.
  for (size_t i = 0; i < report_blocks.size(); ++i) report_blocks[i].Write(p + 8 + i * ReportBlock::kSize);
  return size;
}

}  // namespace webrtc::rtcp
