#pragma once
// One TURN allocation: its relay socket, permissions and channel bindings. Owned and used by
// the server's thread only.
#include <utility>

#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "stun/crypto.hpp"
#include "stun/message.hpp"

namespace stun {

using TimePoint = std::chrono::steady_clock::time_point;

struct Permission {
  boost::asio::ip::address peer;
  TimePoint expires;
};

struct ChannelBinding {
  uint16_t number = 0;
  Endpoint peer;
  TimePoint expires;
};

struct Allocation {
  Allocation(boost::asio::io_context& ctx, Endpoint client_ep)
      : client(std::move(client_ep)), relay(ctx) {}

  bool HasPermission(const boost::asio::ip::address& peer, TimePoint now) const;
  const ChannelBinding* ChannelByNumber(uint16_t number, TimePoint now) const;
  const ChannelBinding* ChannelByPeer(const Endpoint& peer, TimePoint now) const;
  // Adds or refreshes; false when the table is full.
  bool Permit(const boost::asio::ip::address& peer, TimePoint expires, size_t max_permissions);
  // Adds or refreshes a binding. False when the number is bound to another peer or the peer
  // to another number.
  bool Bind(uint16_t number, const Endpoint& peer, TimePoint expires);
  // Drops expired permissions and bindings.
  void Expire(TimePoint now);

  Endpoint client;
  boost::asio::ip::udp::socket relay;
  Endpoint relayed;  // reported to the client
  TimePoint expires;
  std::string username;
  LongTermKey key{};
  TransactionId tid{};                 // of the Allocate that made it
  std::vector<uint8_t> allocateReply;  // resent for retransmissions of that Allocate
  std::vector<Permission> permissions;
  std::vector<ChannelBinding> channels;
};

}  // namespace stun
