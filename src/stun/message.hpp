#pragma once
// STUN message codec (RFC 8489): a parsed read-only view over a datagram and a writer that
// appends attributes to a caller-owned buffer. Neither allocates per message: the view keeps
// at most kMaxAttributes attribute slots inline and the writer reuses the buffer's capacity.
//
//  0                   1                   2                   3
//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |0 0|     STUN Message Type     |         Message Length        |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |                         Magic Cookie                          |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |                     Transaction ID (96 bits)                  |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
#include <utility>

#include <array>
#include <boost/asio/ip/udp.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "stun/constants.hpp"

namespace stun {

using TransactionId = std::array<uint8_t, 12>;
using Endpoint = boost::asio::ip::udp::endpoint;

struct Attribute {
  uint16_t type = 0;
  uint16_t offset = 0;  // of the attribute header inside the message
  std::span<const uint8_t> value;
};

struct ErrorCodeValue {
  int code = 0;
  std::string_view reason;
};

// Error kinds of Parse.
inline constexpr std::string_view kErrTruncated = "stun.truncated";
inline constexpr std::string_view kErrNotStun = "stun.not_stun";
inline constexpr std::string_view kErrBadCookie = "stun.bad_cookie";
inline constexpr std::string_view kErrBadLength = "stun.bad_length";
inline constexpr std::string_view kErrAttributeOverflow = "stun.attribute_overflow";
inline constexpr std::string_view kErrBadFingerprint = "stun.bad_fingerprint";
inline constexpr std::string_view kErrTooManyAttributes = "stun.too_many_attributes";

class Message {
 public:
  static constexpr size_t kMaxAttributes = 40;

  // Checks the header, the attribute framing and, when present, FINGERPRINT (which must be
  // last). Attributes after MESSAGE-INTEGRITY other than FINGERPRINT are ignored.
  static base::Result<Message> Parse(std::span<const uint8_t> data);

  // Whether a datagram looks like STUN (top bits, cookie) without parsing it.
  static bool Looks(std::span<const uint8_t> data);

  uint16_t type() const { return type_; }
  Method method() const;
  Class cls() const;
  const TransactionId& transactionId() const { return tid_; }
  std::span<const uint8_t> raw() const { return raw_; }
  std::span<const Attribute> attributes() const { return {attrs_.data(), count_}; }

  const Attribute* Find(uint16_t type) const;
  std::optional<std::string_view> Text(uint16_t type) const;
  std::optional<uint32_t> U32(uint16_t type) const;
  // Comprehension-required attributes this codec does not know; returns how many were written.
  size_t UnknownRequired(std::span<uint16_t> out) const;
  // HMAC-SHA1 check of MESSAGE-INTEGRITY; false when the attribute is absent or wrong.
  bool CheckIntegrity(std::span<const uint8_t> key) const;

 private:
  std::span<const uint8_t> raw_;
  uint16_t type_ = 0;
  TransactionId tid_{};
  std::array<Attribute, kMaxAttributes> attrs_{};
  size_t count_ = 0;
};

base::Result<Endpoint> DecodeXorAddress(std::span<const uint8_t> value, const TransactionId& tid);
base::Result<Endpoint> DecodeAddress(std::span<const uint8_t> value);
base::Result<ErrorCodeValue> DecodeErrorCode(std::span<const uint8_t> value);
base::Result<std::vector<uint16_t>> DecodeUnknownAttributes(std::span<const uint8_t> value);
base::Result<uint16_t> DecodeChannelNumber(std::span<const uint8_t> value);

// Appends a message to `out` (cleared by Start). Keeps the length field current after each call.
class Builder {
 public:
  explicit Builder(std::vector<uint8_t>& out) : out_(out) {}

  void Start(uint16_t type, const TransactionId& tid);
  void Add(uint16_t type, std::span<const uint8_t> value);
  void AddText(uint16_t type, std::string_view text);
  void AddU32(uint16_t type, uint32_t value);
  void AddAddress(uint16_t type, const Endpoint& ep);  // plain MAPPED-ADDRESS form
  void AddXorAddress(uint16_t type, const Endpoint& ep, const TransactionId& tid);
  void AddErrorCode(int code, std::string_view reason);
  void AddUnknownAttributes(std::span<const uint16_t> types);
  void AddChannelNumber(uint16_t channel);
  void AddIntegrity(std::span<const uint8_t> key);
  void AddFingerprint();

 private:
  uint8_t* Reserve(uint16_t type, size_t len);
  void SetLength(size_t body);

  std::vector<uint8_t>& out_;
};

// Encodes the address attribute value (family, port, address) into `dst` and returns its
// length (8 or 20); `tid` is null for the plain form.
size_t EncodeAddress(uint8_t* dst, const Endpoint& ep, const TransactionId* tid);

// A Binding request of the older protocol (RFC 3489): no magic cookie, a 16-byte transaction
// id. libnice still gathers server-reflexive candidates with these.
bool IsClassicBindingRequest(std::span<const uint8_t> d);
// Its success response into `out`: the request's id and a plain MAPPED-ADDRESS, nothing else.
void BuildClassicBindingResponse(std::span<const uint8_t> request, const Endpoint& from,
                                 std::vector<uint8_t>& out);

}  // namespace stun
