/*
 * Lookup tables for the STUN and TURN constants: which attribute types this code recognises, and
 * the reason phrase for each error code.
 */
#include "stun/constants.hpp"

namespace stun {

// Exactly the types declared in attr are Known. A type that is comprehension-required and not
// Known is one this code does not understand.
bool attr::Known(uint16_t type) {
  switch (type) {
    case MappedAddress: case Username: case MessageIntegrity: case ErrorCode:
    case UnknownAttributes: case ChannelNumber: case Lifetime: case XorPeerAddress: case Data:
    case Realm: case Nonce: case XorRelayedAddress: case RequestedAddressFamily: case EvenPort:
    case RequestedTransport: case DontFragment: case MessageIntegritySha256:
    case PasswordAlgorithm: case Userhash: case XorMappedAddress: case ReservationToken:
    case Priority: case UseCandidate: case Software: case Fingerprint: case IceControlled:
    case IceControlling:
      return true;
    default:
      return false;
  }
}

const char* code::Reason(int c) {
  switch (c) {
    case BadRequest: return "Bad Request";
    case Unauthorized: return "Unauthorized";
    case Forbidden: return "Forbidden";
    case UnknownAttribute: return "Unknown Attribute";
    case AllocationMismatch: return "Allocation Mismatch";
    case StaleNonce: return "Stale Nonce";
    case AddressFamilyNotSupported: return "Address Family not Supported";
    case WrongCredentials: return "Wrong Credentials";
    case UnsupportedTransportProtocol: return "Unsupported Transport Protocol";
    case PeerAddressFamilyMismatch: return "Peer Address Family Mismatch";
    case AllocationQuotaReached: return "Allocation Quota Reached";
    case ServerError: return "Server Error";
    case InsufficientCapacity: return "Insufficient Capacity";
    // Any code not listed, such as 404, gets this generic phrase instead of null, so the result
    // can always be written out.
    default: return "Error";
  }
}

}  // namespace stun
