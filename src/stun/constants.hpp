/*
 * Wire-format numbers for STUN and TURN: header constants, method and class codes, attribute
 * types, error codes and channel-number limits. It also holds MessageType, which packs a method
 * and a class into the 14-bit message type field.
 */
#pragma once
// Numbers of the STUN (RFC 8489) and TURN (RFC 8656) wire format.
#include <cstddef>
#include <cstdint>

namespace stun {

// Fixed in bytes 4 to 7 of every STUN header; it also keys the XOR applied to the XOR-*-ADDRESS
// attributes.
inline constexpr uint32_t kMagicCookie = 0x2112A442;
// XORed with the CRC-32 that the FINGERPRINT attribute carries.
inline constexpr uint32_t kFingerprintXor = 0x5354554E;
// Type takes 2 bytes, length 2, the magic cookie 4 and the transaction id 12.
inline constexpr size_t kHeaderSize = 20;
inline constexpr size_t kChannelDataHeaderSize = 4;

enum class Method : uint16_t {
  Binding = 0x001,
  Allocate = 0x003,
  Refresh = 0x004,
  Send = 0x006,
  Data = 0x007,
  CreatePermission = 0x008,
  ChannelBind = 0x009,
};

enum class Class : uint8_t { Request = 0, Indication = 1, Success = 2, Error = 3 };

namespace attr {
inline constexpr uint16_t MappedAddress = 0x0001;
inline constexpr uint16_t Username = 0x0006;
inline constexpr uint16_t MessageIntegrity = 0x0008;
inline constexpr uint16_t ErrorCode = 0x0009;
inline constexpr uint16_t UnknownAttributes = 0x000A;
inline constexpr uint16_t ChannelNumber = 0x000C;
inline constexpr uint16_t Lifetime = 0x000D;
inline constexpr uint16_t XorPeerAddress = 0x0012;
inline constexpr uint16_t Data = 0x0013;
inline constexpr uint16_t Realm = 0x0014;
inline constexpr uint16_t Nonce = 0x0015;
inline constexpr uint16_t XorRelayedAddress = 0x0016;
inline constexpr uint16_t RequestedAddressFamily = 0x0017;
inline constexpr uint16_t EvenPort = 0x0018;
inline constexpr uint16_t RequestedTransport = 0x0019;
inline constexpr uint16_t DontFragment = 0x001A;
inline constexpr uint16_t MessageIntegritySha256 = 0x001C;
inline constexpr uint16_t PasswordAlgorithm = 0x001D;
inline constexpr uint16_t Userhash = 0x001E;
inline constexpr uint16_t XorMappedAddress = 0x0020;
inline constexpr uint16_t ReservationToken = 0x0022;
inline constexpr uint16_t Priority = 0x0024;
inline constexpr uint16_t UseCandidate = 0x0025;
inline constexpr uint16_t Software = 0x8022;
inline constexpr uint16_t Fingerprint = 0x8028;
inline constexpr uint16_t IceControlled = 0x8029;
inline constexpr uint16_t IceControlling = 0x802A;

// Types below 0x8000 must be understood by the receiver of a request.
constexpr bool ComprehensionRequired(uint16_t type) { return type < 0x8000; }
bool Known(uint16_t type);
}  // namespace attr

namespace code {
inline constexpr int BadRequest = 400;
inline constexpr int Unauthorized = 401;
inline constexpr int Forbidden = 403;
inline constexpr int UnknownAttribute = 420;
inline constexpr int AllocationMismatch = 437;
inline constexpr int StaleNonce = 438;
inline constexpr int AddressFamilyNotSupported = 440;
inline constexpr int WrongCredentials = 441;
inline constexpr int UnsupportedTransportProtocol = 442;
inline constexpr int PeerAddressFamilyMismatch = 443;
inline constexpr int AllocationQuotaReached = 486;
inline constexpr int ServerError = 500;
inline constexpr int InsufficientCapacity = 508;
// The standard reason phrase of a code.
const char* Reason(int code);
}  // namespace code

inline constexpr uint16_t kMinChannel = 0x4000;
// 0x4000 to 0x4FFF is the range RFC 8656 allows, and ParseChannelData uses it by default. A caller
// may pass kMaxLegacyChannel instead to accept the wider range.
inline constexpr uint16_t kMaxChannel = 0x4FFF;
// RFC 5766 allowed channels up to 0x7FFF; coturn's and libwebrtc's clients still draw from it.
inline constexpr uint16_t kMaxLegacyChannel = 0x7FFF;
// The IP protocol number of UDP, as carried in REQUESTED-TRANSPORT.
inline constexpr uint8_t kTransportUDP = 17;

constexpr uint16_t MessageType(Method m, Class c) {
  const auto mv = static_cast<uint16_t>(m);
  const auto cv = static_cast<uint16_t>(c);
  // Method bits M0-M3 stay at bits 0-3, M4-M6 move to bits 5-7 and M7-M11 to bits 9-13. Class bit
  // C0 goes to bit 4 and C1 to bit 8. Example: Allocate (0x003) gives 0x0003 as a request, 0x0103
  // as a success and 0x0113 as an error.
  return static_cast<uint16_t>((mv & 0x000F) | ((mv & 0x0070) << 1) | ((mv & 0x0F80) << 2) |
                               ((cv & 0x1) << 4) | ((cv & 0x2) << 7));
}

}  // namespace stun
