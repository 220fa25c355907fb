/*
 * Looks up and updates an allocation's permission and channel tables by linear scan. Lookups treat
 * an expired entry as absent but leave it in place; only Expire removes entries. Both use the same
 * cutoff, so an entry whose time equals now counts as expired everywhere.
 */
#include "stun/allocation.hpp"

#include <algorithm>

namespace stun {

bool Allocation::HasPermission(const boost::asio::ip::address& peer, TimePoint now) const {
  for (const auto& p : permissions) {
    if (p.peer == peer) return p.expires > now;
  }
  return false;
}

// Returns a pointer into channels; a later Bind or Expire that grows or shrinks the vector can
// leave it dangling.
const ChannelBinding* Allocation::ChannelByNumber(uint16_t number, TimePoint now) const {
  for (const auto& c : channels) {
    if (c.number == number) return c.expires > now ? &c : nullptr;
  }
  return nullptr;
}

const ChannelBinding* Allocation::ChannelByPeer(const Endpoint& peer, TimePoint now) const {
  for (const auto& c : channels) {
    if (c.peer == peer) return c.expires > now ? &c : nullptr;
  }
  return nullptr;
}

bool Allocation::Permit(const boost::asio::ip::address& peer, TimePoint exp, size_t max) {
  for (auto& p : permissions) {
    if (p.peer == peer) {
      p.expires = exp;
      return true;
    }
  }
  // Only a new peer counts against max. Refreshing a known peer always succeeds, and max 0 admits
  // no new peers.
  if (permissions.size() >= max) return false;
  permissions.push_back({peer, exp});
  return true;
}

bool Allocation::Bind(uint16_t number, const Endpoint& peer, TimePoint exp) {
  for (auto& c : channels) {
    // Example: with 0x4000 bound to peer A, Bind(0x4000, A) refreshes it, while Bind(0x4000, B) or
    // Bind(0x4001, A) returns false and changes nothing. This keeps numbers and peers unique, so
    // the lookups find at most one match.
    if (c.number == number || c.peer == peer) {
      if (c.number != number || c.peer != peer) return false;
      c.expires = exp;
      return true;
    }
  }
  channels.push_back({number, peer, exp});
  return true;
}

void Allocation::Expire(TimePoint now) {
  std::erase_if(permissions, [now](const Permission& p) { return p.expires <= now; });
  std::erase_if(channels, [now](const ChannelBinding& c) { return c.expires <= now; });
}

}  // namespace stun
