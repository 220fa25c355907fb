/*
 * Holds one server's state on a single io_context: the listening socket, the allocation table
 * keyed by client endpoint, per-address allocation counts, a small reply cache, and the nonce,
 * peer-policy and random helpers. Start runs the loop on thread_, and from then on the members are
 * used from that thread. Requests reach OnRequest in turn_requests.cpp, while each allocation's
 * relay socket is armed and drained on its own. Every reply is built into the shared tx_ buffer
 * and sent or copied from there, so a reply must go out before the next one is built.
 */
#pragma once
// The server's engine: one event loop thread owning the listening socket, the allocations and
// their relay sockets. Not part of the public interface.
#include <utility>

#include <array>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <unordered_map>
#include <vector>

#include "stun/allocation.hpp"
#include "stun/message.hpp"
#include "stun/nonce.hpp"
#include "stun/peer_policy.hpp"
#include "stun/server.hpp"

namespace stun {

// Hashes an Endpoint so that it can key the allocations_ unordered_map.
struct EndpointHash {
  size_t operator()(const Endpoint& ep) const noexcept;
};

class ServerImpl {
 public:
  ServerImpl(ServerConfig config, int fd);
  ~ServerImpl();

  void Start();
  Endpoint LocalEndpoint() const { return local_; }
  ServerStats Stats();

 private:
  // Receiving.
  void ArmMain();
  void DrainMain();
  void OnDatagram(std::span<const uint8_t> data, const Endpoint& from);
  void ArmRelay(std::shared_ptr<Allocation> a);
  void DrainRelay(Allocation& a);
  void OnPeerDatagram(Allocation& a, std::span<const uint8_t> data, const Endpoint& peer);
  void OnChannelData(std::span<const uint8_t> data, const Endpoint& from);
  void OnSendIndication(const Message& m, const Endpoint& from);
  void OnMalformed(std::span<const uint8_t> data, const Endpoint& from);

  // Requests (turn_requests.cpp).
  void OnRequest(const Message& m, const Endpoint& from);
  void OnBinding(const Message& m, const Endpoint& from);
  void OnTurnRequest(const Message& m, const Endpoint& from);
  struct Authenticated {
    std::string username;
    LongTermKey key;
  };
  std::optional<Authenticated> Authenticate(const Message& m, const Endpoint& from,
                                            const Allocation* existing);
  void OnAllocate(const Message& m, const Endpoint& from, const Authenticated& auth);
  void OnRefresh(const Message& m, const Endpoint& from, Allocation& a);
  void OnCreatePermission(const Message& m, const Endpoint& from, Allocation& a);
  void OnChannelBind(const Message& m, const Endpoint& from, Allocation& a);
  bool BindRelayPort(Allocation& a, bool even);
  std::chrono::seconds DesiredLifetime(const Message& m) const;
  void RemoveAllocation(const Endpoint& client);

  // Replies. The signed forms add MESSAGE-INTEGRITY with the request's key.
  void SendError(const Message& m, const Endpoint& to, int code, const LongTermKey* key);
  void SendChallenge(const Message& m, const Endpoint& to, int code);
  Builder StartReply(const Message& m, Class cls);
  void Finish(Builder& b, const LongTermKey* key);
  void SendTx(const Endpoint& to);
  const std::vector<uint8_t>* CachedReply(const Message& m, const Endpoint& from) const;
  void CacheReply(const Message& m, const Endpoint& from);

  void ArmSweep();
  // Upper bound on channel numbers accepted by ChannelBind, chosen by acceptRFC5766Channels.
  uint16_t MaxChannel() const {
    return config_.acceptRFC5766Channels ? kMaxLegacyChannel : kMaxChannel;
  }
  // Every expiry and cache age is computed from this time, so a configured clock controls all of
  // them.
  TimePoint Now() const { return config_.clock ? config_.clock() : std::chrono::steady_clock::now(); }

  ServerConfig config_;
  boost::asio::io_context ctx_;
  boost::asio::ip::udp::socket socket_;
  boost::asio::steady_timer sweep_;
  Endpoint local_;
  std::thread thread_;
  NonceMaker nonces_;
  PeerPolicy policy_;
  std::mt19937 rng_;

  // Shared by every receive on the loop thread: reads are synchronous once a socket is ready.
  std::array<uint8_t, 65536> rx_{};
  Endpoint rx_from_;
  // StartReply writes here and SendTx, CacheReply and allocateReply read it, so building a new
  // reply overwrites the previous one.
  std::vector<uint8_t> tx_;

  // One allocation per client endpoint. Entries are shared_ptr because ArmRelay takes its own
  // reference.
  std::unordered_map<Endpoint, std::shared_ptr<Allocation>, EndpointHash> allocations_;
  // Allocations per client IP, checked against maxAllocationsPerClientIP when an Allocate arrives.
  std::map<boost::asio::ip::address, size_t> per_ip_;

  struct CachedEntry {
    Endpoint from;
    TransactionId tid{};
    TimePoint at;
    std::vector<uint8_t> bytes;
  };
  // Ring of the last 64 signed TURN replies. CacheReply overwrites slots in turn and CachedReply
  // scans them all.
  std::array<CachedEntry, 64> cache_{};
  size_t cache_next_ = 0;

  // Atomic counters, one per relayed direction and one for drops.
  std::atomic<uint64_t> relayed_to_peer_{0};
  std::atomic<uint64_t> relayed_to_client_{0};
  std::atomic<uint64_t> dropped_{0};
};

}  // namespace stun
