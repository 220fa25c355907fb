/*
 * Encodes and decodes STUN messages. Parse checks the header and walks the attributes once. For
 * each attribute it keeps, it records the type, the offset and a span into the caller's datagram,
 * so a Message and every view it returns last only as long as that buffer. The Decode functions
 * turn single attribute values into typed results. Builder appends attributes to a vector and
 * keeps the header length current after each one. A separate pair of functions answers the older
 * Binding request that has no cookie.
 */
#include "stun/message.hpp"

#include <algorithm>
#include <cstring>

#include "stun/crypto.hpp"

namespace stun {
namespace {

uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t Read32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
void Write16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void Write32(uint8_t* p, uint32_t v) {
  Write16(p, static_cast<uint16_t>(v >> 16));
  Write16(p + 2, static_cast<uint16_t>(v));
}
// Rounds up to the 4-byte attribute alignment: 5 gives 8, and 8 stays 8.
constexpr size_t Padded(size_t n) { return (n + 3) & ~size_t{3}; }

std::unexpected<base::Error> Err(std::string_view kind, std::string msg) {
  return std::unexpected(base::Error(std::move(msg), std::string(kind)));
}

// XOR mask of an address: the cookie, then the transaction id.
std::array<uint8_t, 16> XorMask(const TransactionId& tid) {
  // Bytes 0-3 are the cookie and bytes 4-15 the transaction id, so an IPv4 address is XORed with
  // the cookie alone and an IPv6 address with all 16 bytes.
  std::array<uint8_t, 16> m{};
  Write32(m.data(), kMagicCookie);
  std::copy(tid.begin(), tid.end(), m.begin() + 4);
  return m;
}

}  // namespace

bool Message::Looks(std::span<const uint8_t> d) {
  return d.size() >= kHeaderSize && (d[0] & 0xC0) == 0 && Read32(d.data() + 4) == kMagicCookie;
}

bool IsClassicBindingRequest(std::span<const uint8_t> d) {
  // A message that carries the magic cookie is in the current format and is left to Parse; the
  // length rule is the same as Parse's.
  if (d.size() < kHeaderSize || Read32(d.data() + 4) == kMagicCookie) return false;
  const size_t len = Read16(d.data() + 2);
  return Read16(d.data()) == MessageType(Method::Binding, Class::Request) && len % 4 == 0 &&
         kHeaderSize + len == d.size();
}

void BuildClassicBindingResponse(std::span<const uint8_t> request, const Endpoint& from,
                                 std::vector<uint8_t>& out) {
  constexpr size_t kAttributeHeader = 4;
  out.assign(request.begin(), request.begin() + kHeaderSize);
  // Room is made for the larger IPv6 value first, then trimmed to what EncodeAddress wrote: for
  // IPv4, n is 8 and the response is 32 bytes.
  out.resize(kHeaderSize + kAttributeHeader + 20);
  const size_t n = EncodeAddress(out.data() + kHeaderSize + kAttributeHeader, from, nullptr);
  out.resize(kHeaderSize + kAttributeHeader + n);
  Write16(out.data(), MessageType(Method::Binding, Class::Success));
  Write16(out.data() + 2, static_cast<uint16_t>(kAttributeHeader + n));
  Write16(out.data() + kHeaderSize, attr::MappedAddress);
  Write16(out.data() + kHeaderSize + 2, static_cast<uint16_t>(n));
}

base::Result<Message> Message::Parse(std::span<const uint8_t> d) {
  if (d.size() < kHeaderSize) return Err(kErrTruncated, "message shorter than the STUN header");
  if ((d[0] & 0xC0) != 0) return Err(kErrNotStun, "first two bits of a STUN message are not 0");
  if (Read32(d.data() + 4) != kMagicCookie) return Err(kErrBadCookie, "wrong magic cookie");
  const size_t len = Read16(d.data() + 2);
  // The length must cover exactly the rest of the datagram and be 4-aligned, which keeps every
  // attribute offset 4-aligned, so each 4-byte attribute header read below lies inside the data.
  if (len % 4 != 0 || kHeaderSize + len != d.size()) {
    return Err(kErrBadLength, "message length does not match the datagram");
  }
  Message m;
  m.raw_ = d;
  m.type_ = Read16(d.data());
  std::copy_n(d.begin() + 8, 12, m.tid_.begin());
  bool after_integrity = false;
  bool after_fingerprint = false;
  for (size_t off = kHeaderSize; off < d.size();) {
    if (after_fingerprint) return Err(kErrBadFingerprint, "attribute after FINGERPRINT");
    const uint16_t type = Read16(d.data() + off);
    const size_t vlen = Read16(d.data() + off + 2);
    // The padded length is checked, so the last attribute must carry its padding too.
    if (off + 4 + Padded(vlen) > d.size()) {
      return Err(kErrAttributeOverflow, "attribute runs past the end of the message");
    }
    const auto value = d.subspan(off + 4, vlen);
    if (type == attr::Fingerprint) {
      if (vlen != 4) return Err(kErrBadFingerprint, "FINGERPRINT of wrong size");
      // The CRC covers everything before the FINGERPRINT attribute, including a header whose
      // length already counts it, since the length was checked against the whole datagram.
      const uint32_t want = Crc32(d.first(off)) ^ kFingerprintXor;
      if (Read32(value.data()) != want) return Err(kErrBadFingerprint, "FINGERPRINT mismatch");
      after_fingerprint = true;
    }
    // After MESSAGE-INTEGRITY, only FINGERPRINT and MESSAGE-INTEGRITY-SHA256 are recorded;
    // MESSAGE-INTEGRITY itself is kept because the flag is set only after this test.
    const bool keep = !after_integrity || type == attr::Fingerprint ||
                      type == attr::MessageIntegritySha256;
    if (keep) {
      if (m.count_ == kMaxAttributes) return Err(kErrTooManyAttributes, "too many attributes");
      m.attrs_[m.count_++] = Attribute{type, static_cast<uint16_t>(off), value};
    }
    if (type == attr::MessageIntegrity) after_integrity = true;
    off += 4 + Padded(vlen);
  }
  return m;
}

Method Message::method() const {
  const uint16_t t = type_;
  // The method's 12 bits sit around the class bits at positions 4 and 8: bits 0-3 stay in place,
  // bits 5-7 shift down one, and bits 9-13 shift down two.
  return static_cast<Method>((t & 0x000F) | ((t & 0x00E0) >> 1) | ((t & 0x3E00) >> 2));
}

Class Message::cls() const {
  // C0 is type bit 4 and C1 is type bit 8; the type 0x0101 gives class 0b10 and method 1.
  return static_cast<Class>(((type_ >> 4) & 0x1) | ((type_ >> 7) & 0x2));
}

const Attribute* Message::Find(uint16_t type) const {
  for (size_t i = 0; i < count_; ++i) {
    if (attrs_[i].type == type) return &attrs_[i];
  }
  return nullptr;
}

std::optional<std::string_view> Message::Text(uint16_t type) const {
  const Attribute* a = Find(type);
  if (!a) return std::nullopt;
  // The view points into the datagram, and its bytes are not checked to be valid text.
  return std::string_view(reinterpret_cast<const char*>(a->value.data()), a->value.size());
}

std::optional<uint32_t> Message::U32(uint16_t type) const {
  const Attribute* a = Find(type);
  if (!a || a->value.size() != 4) return std::nullopt;
  return Read32(a->value.data());
}

size_t Message::UnknownRequired(std::span<uint16_t> out) const {
  size_t n = 0;
  // Stops once out is full, and writes each unknown type only once even if it appears more than
  // once.
  for (size_t i = 0; i < count_ && n < out.size(); ++i) {
    const uint16_t t = attrs_[i].type;
    if (attr::ComprehensionRequired(t) && !attr::Known(t) &&
        std::find(out.begin(), out.begin() + n, t) == out.begin() + n) {
      out[n++] = t;
    }
  }
  return n;
}

bool Message::CheckIntegrity(std::span<const uint8_t> key) const {
  const Attribute* mi = Find(attr::MessageIntegrity);
  if (!mi || mi->value.size() != 20) return false;
  // The HMAC covers the message up to the attribute, with a length that ends after it.
  std::array<uint8_t, kHeaderSize> header;
  std::copy_n(raw_.begin(), kHeaderSize, header.begin());
  // The length is set as if the message ended right after MESSAGE-INTEGRITY (a 4-byte header plus
  // a 20-byte value), so an attribute at offset 32 gives 36. This leaves a trailing FINGERPRINT
  // out of the MAC, as Builder::AddIntegrity does.
  Write16(header.data() + 2, static_cast<uint16_t>(mi->offset + 24 - kHeaderSize));
  const auto body = raw_.subspan(kHeaderSize, mi->offset - kHeaderSize);
  const Sha1Digest mac = HmacSha1(key, {header, body});
  return EqualConstantTime(mac, mi->value);
}

base::Result<Endpoint> DecodeXorAddress(std::span<const uint8_t> v, const TransactionId& tid) {
  auto plain = DecodeAddress(v);
  if (!plain) return plain;
  const auto mask = XorMask(tid);
  // The port is XORed with the cookie's upper 16 bits, and an IPv4 address uses only the first
  // four mask bytes.
  const uint16_t port = plain->port() ^ static_cast<uint16_t>(kMagicCookie >> 16);
  if (plain->address().is_v4()) {
    auto b = plain->address().to_v4().to_bytes();
    for (size_t i = 0; i < 4; ++i) b[i] ^= mask[i];
    return Endpoint(boost::asio::ip::address_v4(b), port);
  }
  auto b = plain->address().to_v6().to_bytes();
  for (size_t i = 0; i < 16; ++i) b[i] ^= mask[i];
  return Endpoint(boost::asio::ip::address_v6(b), port);
}

base::Result<Endpoint> DecodeAddress(std::span<const uint8_t> v) {
  if (v.size() < 4) return Err(kErrTruncated, "address attribute too short");
  const uint16_t port = Read16(v.data() + 2);
  // v[1] is the family, 0x01 for IPv4 and 0x02 for IPv6, and each requires an exact value size;
  // v[0] is not examined.
  if (v[1] == 0x01) {
    if (v.size() != 8) return Err(kErrBadLength, "IPv4 address attribute of wrong size");
    boost::asio::ip::address_v4::bytes_type b;
    std::copy_n(v.begin() + 4, 4, b.begin());
    return Endpoint(boost::asio::ip::address_v4(b), port);
  }
  if (v[1] == 0x02) {
    if (v.size() != 20) return Err(kErrBadLength, "IPv6 address attribute of wrong size");
    boost::asio::ip::address_v6::bytes_type b;
    std::copy_n(v.begin() + 4, 16, b.begin());
    return Endpoint(boost::asio::ip::address_v6(b), port);
  }
  return Err("stun.bad_family", "unknown address family");
}

base::Result<ErrorCodeValue> DecodeErrorCode(std::span<const uint8_t> v) {
  if (v.size() < 4) return Err(kErrTruncated, "ERROR-CODE too short");
  // Only the low three bits of byte 2 form the class, which must be 3 to 6, and byte 3 is the
  // number. Class 4 with number 1 gives 401, and the bytes after byte 3 are the reason, viewed in
  // place.
  const int cls = v[2] & 0x07;
  const int num = v[3];
  if (cls < 3 || cls > 6 || num > 99) return Err("stun.bad_error_code", "ERROR-CODE out of range");
  return ErrorCodeValue{cls * 100 + num,
                        std::string_view(reinterpret_cast<const char*>(v.data() + 4), v.size() - 4)};
}

base::Result<std::vector<uint16_t>> DecodeUnknownAttributes(std::span<const uint8_t> v) {
  if (v.size() % 2 != 0) return Err(kErrBadLength, "UNKNOWN-ATTRIBUTES of odd size");
  std::vector<uint16_t> out;
  for (size_t i = 0; i < v.size(); i += 2) out.push_back(Read16(v.data() + i));
  return out;
}

base::Result<uint16_t> DecodeChannelNumber(std::span<const uint8_t> v) {
  if (v.size() != 4) return Err(kErrBadLength, "CHANNEL-NUMBER of wrong size");
  return Read16(v.data());
}

size_t EncodeAddress(uint8_t* dst, const Endpoint& ep, const TransactionId* tid) {
  // With no tid the mask stays zero, so the XORs leave the port and address unchanged; dst needs
  // room for 20 bytes.
  std::array<uint8_t, 16> mask{};
  if (tid) mask = XorMask(*tid);
  dst[0] = 0;
  Write16(dst + 2, static_cast<uint16_t>(ep.port() ^ (tid ? kMagicCookie >> 16 : 0)));
  if (ep.address().is_v4()) {
    dst[1] = 0x01;
    const auto b = ep.address().to_v4().to_bytes();
    for (size_t i = 0; i < 4; ++i) dst[4 + i] = b[i] ^ mask[i];
    return 8;
  }
  dst[1] = 0x02;
  const auto b = ep.address().to_v6().to_bytes();
  for (size_t i = 0; i < 16; ++i) dst[4 + i] = b[i] ^ mask[i];
  return 20;
}

void Builder::Start(uint16_t type, const TransactionId& tid) {
  // Truncating to the header size drops any earlier message while keeping the buffer's capacity;
  // all 20 bytes are then rewritten.
  out_.resize(kHeaderSize);
  Write16(out_.data(), type);
  Write16(out_.data() + 2, 0);
  Write32(out_.data() + 4, kMagicCookie);
  std::copy(tid.begin(), tid.end(), out_.begin() + 8);
}

uint8_t* Builder::Reserve(uint16_t type, size_t len) {
  const size_t off = out_.size();
  // The value and its padding are zero-filled. The attribute header records the unpadded length,
  // while the message length counts the padding. The returned pointer is valid only until the next
  // append, which may reallocate.
  out_.resize(off + 4 + Padded(len), 0);
  Write16(out_.data() + off, type);
  Write16(out_.data() + off + 2, static_cast<uint16_t>(len));
  SetLength(out_.size() - kHeaderSize);
  return out_.data() + off + 4;
}

void Builder::SetLength(size_t body) { Write16(out_.data() + 2, static_cast<uint16_t>(body)); }

void Builder::Add(uint16_t type, std::span<const uint8_t> value) {
  uint8_t* p = Reserve(type, value.size());
  if (!value.empty()) std::memcpy(p, value.data(), value.size());
}

void Builder::AddText(uint16_t type, std::string_view text) {
  Add(type, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

void Builder::AddU32(uint16_t type, uint32_t value) { Write32(Reserve(type, 4), value); }

void Builder::AddAddress(uint16_t type, const Endpoint& ep) {
  std::array<uint8_t, 20> v;
  Add(type, {v.data(), EncodeAddress(v.data(), ep, nullptr)});
}

void Builder::AddXorAddress(uint16_t type, const Endpoint& ep, const TransactionId& tid) {
  std::array<uint8_t, 20> v;
  Add(type, {v.data(), EncodeAddress(v.data(), ep, &tid)});
}

void Builder::AddErrorCode(int code, std::string_view reason) {
  uint8_t* p = Reserve(attr::ErrorCode, 4 + reason.size());
  p[0] = p[1] = 0;
  // For example, 438 is written as class 4 and number 38.
  p[2] = static_cast<uint8_t>(code / 100);
  p[3] = static_cast<uint8_t>(code % 100);
  std::memcpy(p + 4, reason.data(), reason.size());
}

void Builder::AddUnknownAttributes(std::span<const uint16_t> types) {
  uint8_t* p = Reserve(attr::UnknownAttributes, types.size() * 2);
  for (size_t i = 0; i < types.size(); ++i) Write16(p + 2 * i, types[i]);
}

void Builder::AddChannelNumber(uint16_t channel) {
  uint8_t* p = Reserve(attr::ChannelNumber, 4);
  Write16(p, channel);
  Write16(p + 2, 0);
}

void Builder::AddIntegrity(std::span<const uint8_t> key) {
  // The length must already count the 24-byte MESSAGE-INTEGRITY when the MAC is taken, as
  // CheckIntegrity assumes; Add then writes the same length again.
  SetLength(out_.size() - kHeaderSize + 24);
  const Sha1Digest mac = HmacSha1(key, {std::span<const uint8_t>(out_)});
  Add(attr::MessageIntegrity, mac);
}

void Builder::AddFingerprint() {
  SetLength(out_.size() - kHeaderSize + 8);
  // The length counts the 8-byte FINGERPRINT before the CRC is taken over the whole buffer, which
  // matches the check in Parse.
  const uint32_t crc = Crc32(out_) ^ kFingerprintXor;
  AddU32(attr::Fingerprint, crc);
}

}  // namespace stun
