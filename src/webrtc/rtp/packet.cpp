/*
 * Holds two RTP forms. PacketView checks a received buffer in place: it validates version, CSRCs,
 * extension block and padding, and indexes up to kMaxExtensions header-extension elements by
 * offset. Packet is an editable model, filled from a view or by setters, whose extension values
 * sit contiguously in ext_data_. It serializes in the one-byte form unless some element needs the
 * two-byte form.
 */
#include "webrtc/rtp/packet.hpp"

#include <algorithm>
#include <cstring>

#include "webrtc/rtp/byte_io.hpp"

namespace webrtc::rtp {
namespace {
constexpr uint8_t kVersion = 2;
constexpr uint8_t kOneByteReservedId = 15;  // stops parsing of a one-byte block
}  // namespace

// Every step is bounds-checked before reading. For example, first byte 0x90 (version 2, extension,
// no CSRCs) needs 16 bytes; an extension length field of 1 then gives 12+4+4 = 20.
std::optional<size_t> HeaderSize(std::span<const uint8_t> d) {
  if (d.size() < kFixedHeaderSize || (d[0] >> 6) != kVersion) return std::nullopt;
  size_t size = kFixedHeaderSize + 4 * size_t(d[0] & 0x0f);
  if (d.size() < size) return std::nullopt;
  if (d[0] & 0x10) {
    if (d.size() < size + 4) return std::nullopt;
    // The extension length field counts 32-bit words after the 4-byte extension header.
    size += 4 + 4 * size_t(ReadU16(&d[size + 2]));
    if (d.size() < size) return std::nullopt;
  }
  return size;
}

std::optional<PacketView> PacketView::Parse(std::span<const uint8_t> data) {
  const auto header = rtp::HeaderSize(data);
  if (!header) return std::nullopt;
  PacketView v;
  v.data_ = data;
  v.header_size_ = *header;
  if (data[0] & 0x20) {
    const uint8_t pad = data.back();
    // The last byte counts the padding, itself included, and must lie in 1 to size minus header; a
    // 100-byte packet with a 20-byte header allows up to 80.
    if (pad == 0 || pad > data.size() - *header) return std::nullopt;
    v.padding_size_ = pad;
  }
  if (data[0] & 0x10) {
    const size_t ext_start = kFixedHeaderSize + 4 * v.CsrcCount();
    v.ext_profile_ = ReadU16(&data[ext_start]);
    // The element area runs from after the 4-byte extension header to the header's end.
    if (!v.IndexExtensions(ext_start + 4, *header - ext_start - 4)) return std::nullopt;
  }
  return v;
}

// Returning false on an element that overruns the block makes Parse reject the packet. Only the
// first occurrence of an id is indexed, and elements beyond kMaxExtensions are skipped.
bool PacketView::IndexExtensions(size_t start, size_t length) {
  const bool one_byte = ext_profile_ == kOneByteExtensionProfile;
  // The mask accepts any low nibble in the two-byte profile value.
  const bool two_byte = (ext_profile_ & 0xfff0) == kTwoByteExtensionProfile;
  if (!one_byte && !two_byte) return true;  // unknown profile: carried, not indexed
  size_t i = start;
  const size_t end = start + length;
  while (i < end) {
    uint8_t id;
    size_t len;
    if (one_byte) {
      // In the one-byte form, byte 0x22 is id 2 with length 3. Id 15 ends parsing, leaving the
      // rest of the block unindexed but the packet valid.
      id = data_[i] >> 4;
      len = size_t(data_[i] & 0x0f) + 1;
      if (id == 0) {  // padding byte
        ++i;
        continue;
      }
      if (id == kOneByteReservedId) break;
      ++i;
    } else {
      id = data_[i];
      if (id == 0) {
        ++i;
        continue;
      }
      // The length byte must also lie inside the block; two-byte elements may have length 0.
      if (i + 1 >= end) return false;
      len = data_[i + 1];
      i += 2;
    }
    if (i + len > end) return false;
    if (ext_count_ < kMaxExtensions && Find(id) == nullptr) {
      ext_[ext_count_++] = Element{id, uint8_t(len), uint16_t(i)};
    }
    i += len;
  }
  return true;
}

// These fixed-header readers rely on Parse having accepted at least 12 bytes. Csrc expects i below
// CsrcCount().
uint16_t PacketView::SequenceNumber() const { return ReadU16(&data_[2]); }
uint32_t PacketView::Timestamp() const { return ReadU32(&data_[4]); }
uint32_t PacketView::Ssrc() const { return ReadU32(&data_[8]); }
uint32_t PacketView::Csrc(size_t i) const { return ReadU32(&data_[kFixedHeaderSize + 4 * i]); }

std::span<const uint8_t> PacketView::Payload() const {
  return data_.subspan(header_size_, data_.size() - header_size_ - padding_size_);
}

const PacketView::Element* PacketView::Find(uint8_t id) const {
  for (size_t i = 0; i < ext_count_; ++i) {
    if (ext_[i].id == id) return &ext_[i];
  }
  return nullptr;
}

std::span<const uint8_t> PacketView::Extension(uint8_t id) const {
  // Id 0 is padding and is never looked up.
  const Element* e = id == 0 ? nullptr : Find(id);
  if (e == nullptr) return {};
  return data_.subspan(e->offset, e->length);
}

std::optional<size_t> PacketView::ExtensionOffset(uint8_t id) const {
  const Element* e = id == 0 ? nullptr : Find(id);
  if (e == nullptr) return std::nullopt;
  return e->offset;
}

// Exactly two bytes are required, and AbsSendTime needs exactly three; other sizes give nullopt.
std::optional<uint16_t> PacketView::TransportSequenceNumber(uint8_t id) const {
  const auto v = Extension(id);
  if (v.size() != 2) return std::nullopt;
  return ReadU16(v.data());
}

std::optional<std::string_view> PacketView::StringExtension(uint8_t id) const {
  const auto v = Extension(id);
  if (v.empty()) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(v.data()), v.size());
}

std::optional<uint32_t> PacketView::AbsSendTime(uint8_t id) const {
  const auto v = Extension(id);
  if (v.size() != 3) return std::nullopt;
  return ReadU24(v.data());
}

std::optional<AudioLevel> PacketView::GetAudioLevel(uint8_t id) const {
  const auto v = Extension(id);
  if (v.empty()) return std::nullopt;  // one byte, sometimes padded to more by senders
  // Bit 7 of the first byte gives the flag and the low seven bits the level; 0x85 gives true and
  // 5.
  return AudioLevel{(v[0] & 0x80) != 0, uint8_t(v[0] & 0x7f)};
}

// Extensions pass through SetExtension, whose result is not checked here. An element that does not
// fit the value store is therefore absent from the Packet.
Packet Packet::FromView(const PacketView& view) {
  Packet p;
  p.marker_ = view.Marker();
  p.payload_type_ = view.PayloadType();
  p.sequence_number_ = view.SequenceNumber();
  p.timestamp_ = view.Timestamp();
  p.ssrc_ = view.Ssrc();
  p.csrc_count_ = uint8_t(view.CsrcCount());
  for (size_t i = 0; i < p.csrc_count_; ++i) p.csrcs_[i] = view.Csrc(i);
  // Only indexed (one- or two-byte) elements survive; an unknown profile block is dropped.
  for (size_t i = 0; i < view.ExtensionCount(); ++i) {
    const auto [id, value] = view.ExtensionAt(i);
    p.SetExtension(id, value);
  }
  p.payload_ = view.Payload();
  p.padding_size_ = uint8_t(view.PaddingSize());
  return p;
}

// More than kMaxCsrcs entries fails and leaves the packet unchanged.
bool Packet::SetCsrcs(std::span<const uint32_t> csrcs) {
  if (csrcs.size() > kMaxCsrcs) return false;
  std::copy(csrcs.begin(), csrcs.end(), csrcs_.begin());
  csrc_count_ = uint8_t(csrcs.size());
  return true;
}

// Ids of 0 are refused, and values over 255 bytes are refused because the length is stored in a
// byte. A same-length value is overwritten in place. A different length is removed and appended at
// the end of the store, after the capacity check, so a failure leaves the old value intact;
// replacing 4 bytes with 6 when 10 are used needs 12.
bool Packet::SetExtension(uint8_t id, std::span<const uint8_t> value) {
  if (id == 0 || value.size() > 255) return false;
  for (size_t i = 0; i < ext_count_; ++i) {
    if (ext_[i].id != id) continue;
    if (ext_[i].length == value.size()) {
      std::copy(value.begin(), value.end(), ext_data_.begin() + ext_[i].offset);
      return true;
    }
    const Element old = ext_[i];
    if (ext_used_ - old.length + value.size() > kMaxExtensionBytes) return false;
    RemoveExtension(id);
    break;
  }
  if (ext_count_ == kMaxExtensions || ext_used_ + value.size() > kMaxExtensionBytes) return false;
  std::copy(value.begin(), value.end(), ext_data_.begin() + ext_used_);
  ext_[ext_count_++] = Element{id, uint8_t(value.size()), ext_used_};
  ext_used_ = uint16_t(ext_used_ + value.size());
  return true;
}

bool Packet::SetTransportSequenceNumber(uint8_t id, uint16_t seq) {
  const uint8_t v[2] = {uint8_t(seq >> 8), uint8_t(seq)};
  return SetExtension(id, v);
}

bool Packet::SetStringExtension(uint8_t id, std::string_view value) {
  return SetExtension(id, {reinterpret_cast<const uint8_t*>(value.data()), value.size()});
}

// Removing B from A(offset 0, length 2), B(2, 3), C(5, 1) shifts C's byte down to offset 2, lowers
// ext_used_ from 6 to 3 and C's offset from 5 to 2, and keeps the order of the remaining elements.
bool Packet::RemoveExtension(uint8_t id) {
  for (size_t i = 0; i < ext_count_; ++i) {
    if (ext_[i].id != id) continue;
    const Element gone = ext_[i];
    // Close the gap in the value store so later elements stay contiguous.
    std::copy(ext_data_.begin() + gone.offset + gone.length, ext_data_.begin() + ext_used_,
              ext_data_.begin() + gone.offset);
    ext_used_ = uint16_t(ext_used_ - gone.length);
    for (size_t j = i; j + 1 < ext_count_; ++j) ext_[j] = ext_[j + 1];
    --ext_count_;
    for (size_t j = 0; j < ext_count_; ++j) {
      if (ext_[j].offset > gone.offset) ext_[j].offset = uint16_t(ext_[j].offset - gone.length);
    }
    return true;
  }
  return false;
}

std::span<const uint8_t> Packet::Extension(uint8_t id) const {
  for (size_t i = 0; i < ext_count_; ++i) {
    if (ext_[i].id == id) return {ext_data_.data() + ext_[i].offset, ext_[i].length};
  }
  return {};
}

// The one-byte form carries only ids 1 to 14 and lengths 1 to 16, since the length is stored minus
// one in four bits. Any element outside that puts every element in the two-byte form.
bool Packet::UsesTwoByteForm() const {
  for (size_t i = 0; i < ext_count_; ++i) {
    if (ext_[i].id > 14 || ext_[i].length == 0 || ext_[i].length > 16) return true;
  }
  return false;
}

// Two one-byte elements of lengths 2 and 3 give a body of 5+2 = 7, padded to 8, plus the 4-byte
// header: 12.
size_t Packet::ExtensionBlockSize() const {
  if (ext_count_ == 0) return 0;
  const size_t per_element = UsesTwoByteForm() ? 2 : 1;
  const size_t body = ext_used_ + per_element * ext_count_;
  return 4 + (body + 3) / 4 * 4;
}

size_t Packet::Size() const {
  return kFixedHeaderSize + 4 * size_t(csrc_count_) + ExtensionBlockSize() + payload_.size() +
         padding_size_;
}

size_t Packet::WriteExtensions(uint8_t* p) const {
  const bool two_byte = UsesTwoByteForm();
  const size_t block = ExtensionBlockSize();
  WriteU16(p, two_byte ? kTwoByteExtensionProfile : kOneByteExtensionProfile);
  // The length field excludes the 4-byte header, so a 12-byte block writes 2.
  WriteU16(p + 2, uint16_t((block - 4) / 4));
  size_t i = 4;
  for (size_t e = 0; e < ext_count_; ++e) {
    const Element& el = ext_[e];
    if (two_byte) {
      p[i++] = el.id;
      p[i++] = el.length;
    } else {
      p[i++] = uint8_t((el.id << 4) | (el.length - 1));
    }
    std::memcpy(p + i, ext_data_.data() + el.offset, el.length);
    i += el.length;
  }
  // The zero bytes up to the word boundary read back as padding in IndexExtensions.
  std::memset(p + i, 0, block - i);
  return block;
}

// Returns 0 if out is smaller than Size(); otherwise it returns the bytes written, which equal
// Size().
size_t Packet::Serialize(std::span<uint8_t> out) const {
  const size_t size = Size();
  if (out.size() < size) return 0;
  uint8_t* p = out.data();
  p[0] = uint8_t((kVersion << 6) | (padding_size_ ? 0x20 : 0) | (ext_count_ ? 0x10 : 0) |
                 csrc_count_);
  p[1] = uint8_t((marker_ ? 0x80 : 0) | payload_type_);
  WriteU16(p + 2, sequence_number_);
  WriteU32(p + 4, timestamp_);
  WriteU32(p + 8, ssrc_);
  size_t i = kFixedHeaderSize;
  for (size_t c = 0; c < csrc_count_; ++c, i += 4) WriteU32(p + i, csrcs_[c]);
  if (ext_count_) i += WriteExtensions(p + i);
  if (!payload_.empty()) std::memcpy(p + i, payload_.data(), payload_.size());
  i += payload_.size();
  // Padding of 4 writes three zero bytes and then 4, the count that PacketView::Parse reads from
  // the last byte.
  if (padding_size_) {
    std::memset(p + i, 0, padding_size_ - 1u);
    i += padding_size_;
    p[i - 1] = padding_size_;
  }
  return i;
}

}  // namespace webrtc::rtp
