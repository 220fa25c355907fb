// Request handling: Binding, and the authenticated TURN requests.
#include <algorithm>

#include "stun/server_impl.hpp"

namespace stun {
namespace {

using boost::asio::ip::udp;
// Cached replies older than this are ignored by CachedReply.
constexpr auto kReplyCacheLifetime = std::chrono::seconds(40);  // a client's retransmit window

bool IsTurnMethod(Method m) {
  return m == Method::Allocate || m == Method::Refresh || m == Method::CreatePermission ||
         m == Method::ChannelBind;
}

}  // namespace

// Binding is served without credentials. The four TURN methods go through authentication, and any
// other method gets an unsigned 400.
void ServerImpl::OnRequest(const Message& m, const Endpoint& from) {
  if (m.method() == Method::Binding) return OnBinding(m, from);
  if (IsTurnMethod(m.method())) return OnTurnRequest(m, from);
  SendError(m, from, code::BadRequest, nullptr);
}

// Binding replies are never signed. A request carrying comprehension-required attributes the
// parser does not know gets 420 listing them, at most eight. Otherwise the reply echoes the source
// endpoint as XOR-MAPPED-ADDRESS.
void ServerImpl::OnBinding(const Message& m, const Endpoint& from) {
  std::array<uint16_t, 8> unknown;
  if (const size_t n = m.UnknownRequired(unknown)) {
    Builder b = StartReply(m, Class::Error);
    b.AddErrorCode(code::UnknownAttribute, code::Reason(code::UnknownAttribute));
    b.AddUnknownAttributes({unknown.data(), n});
    Finish(b, nullptr);
    return SendTx(from);
  }
  Builder b = StartReply(m, Class::Success);
  b.AddXorAddress(attr::XorMappedAddress, from, m.transactionId());
  Finish(b, nullptr);
  SendTx(from);
}

// The cache is checked before anything else, so a retransmitted request gets the earlier bytes
// again instead of running its effects a second time. For example, a repeated Refresh with
// lifetime 0 would otherwise find no allocation and get 437.
void ServerImpl::OnTurnRequest(const Message& m, const Endpoint& from) {
  if (const auto* cached = CachedReply(m, from)) {
    boost::system::error_code ec;
    socket_.send_to(boost::asio::buffer(*cached), from, 0, ec);
    return;
  }
  const auto it = allocations_.find(from);
  Allocation* existing = it == allocations_.end() ? nullptr : it->second.get();
  // A retransmitted Allocate of the allocation's own transaction gets the same answer.
  if (existing && m.method() == Method::Allocate && m.transactionId() == existing->tid) {
    boost::system::error_code ec;
    socket_.send_to(boost::asio::buffer(existing->allocateReply), from, 0, ec);
    return;
  }
  // Authenticate has already sent the error reply when it returns nothing, and such failures are
  // not cached.
  const auto auth = Authenticate(m, from, existing);
  if (!auth) return;
  std::array<uint16_t, 8> unknown;
  // Unknown attributes are checked only after authentication, so the 420 can be signed with the
  // verified key.
  if (const size_t n = m.UnknownRequired(unknown)) {
    Builder b = StartReply(m, Class::Error);
    b.AddErrorCode(code::UnknownAttribute, code::Reason(code::UnknownAttribute));
    b.AddUnknownAttributes({unknown.data(), n});
    Finish(b, &auth->key);
    CacheReply(m, from);
    return SendTx(from);
  }
  // Allocate on an endpoint that already has an allocation, and any other TURN method on one that
  // has none, both get a signed 437.
  if (m.method() == Method::Allocate) {
    if (existing) return SendError(m, from, code::AllocationMismatch, &auth->key);
    OnAllocate(m, from, *auth);
  } else if (!existing) {
    return SendError(m, from, code::AllocationMismatch, &auth->key);
  } else if (m.method() == Method::Refresh) {
    OnRefresh(m, from, *existing);
  } else if (m.method() == Method::CreatePermission) {
    OnCreatePermission(m, from, *existing);
  } else {
    OnChannelBind(m, from, *existing);
  }
  // Each handler ends by building and sending its reply from tx_, so the bytes copied here are the
  // reply that was just sent.
  CacheReply(m, from);
}

// Long-term credentials (RFC 8489 section 9.2). On failure the error reply is sent here.
std::optional<ServerImpl::Authenticated> ServerImpl::Authenticate(const Message& m,
                                                                  const Endpoint& from,
                                                                  const Allocation* existing) {
  // Checks run in this order. A request without MESSAGE-INTEGRITY gets a 401 challenge. Missing
  // USERNAME, REALM or NONCE gets 400. An invalid nonce gets 438 with a fresh nonce. Errors are
  // unsigned because no key has been verified yet.
  if (!m.Find(attr::MessageIntegrity)) {
    SendChallenge(m, from, code::Unauthorized);
    return std::nullopt;
  }
  const auto username = m.Text(attr::Username);
  const auto realm = m.Text(attr::Realm);
  const auto nonce = m.Text(attr::Nonce);
  if (!username || !realm || !nonce) {
    SendError(m, from, code::BadRequest, nullptr);
    return std::nullopt;
  }
  if (!nonces_.Valid(*nonce, Now())) {
    SendChallenge(m, from, code::StaleNonce);
    return std::nullopt;
  }
  // Requests on an allocation must come with the credentials that made it.
  if (existing && *username != existing->username) {
    SendError(m, from, code::WrongCredentials, nullptr);
    return std::nullopt;
  }
  // A bad key or signature on an existing allocation gets 441. Without an allocation it gets a new
  // 401 challenge, so the client can retry.
  const auto key = config_.auth(*username, *realm, from);
  if (!key || !m.CheckIntegrity(*key)) {
    if (existing) {
      SendError(m, from, code::WrongCredentials, nullptr);
    } else {
      SendChallenge(m, from, code::Unauthorized);
    }
    return std::nullopt;
  }
  return Authenticated{std::string(*username), *key};
}

// Worked example with default 600 and max 3600. No LIFETIME gives 600, a request of 0 gives 0, 30
// is raised to 600, and 7200 is capped at 3600.
std::chrono::seconds ServerImpl::DesiredLifetime(const Message& m) const {
  const auto requested = m.U32(attr::Lifetime);
  if (!requested) return config_.defaultAllocationLifetime;
  if (*requested == 0) return std::chrono::seconds(0);
  const auto capped = std::min(std::chrono::seconds(*requested), config_.maxAllocationLifetime);
  return std::max(capped, config_.defaultAllocationLifetime);
}

// Checks run in this order: transport, EVEN-PORT and RESERVATION-TOKEN, address family, the per-IP
// quota, and then the port bind. Each failure gets a signed error.
void ServerImpl::OnAllocate(const Message& m, const Endpoint& from, const Authenticated& auth) {
  const LongTermKey* key = &auth.key;
  const Attribute* transport = m.Find(attr::RequestedTransport);
  // REQUESTED-TRANSPORT must be exactly 4 bytes, with the protocol number in its first byte.
  if (!transport || transport->value.size() != 4) {
    return SendError(m, from, code::BadRequest, key);
  }
  if (transport->value[0] != kTransportUDP) {
    return SendError(m, from, code::UnsupportedTransportProtocol, key);
  }
  const Attribute* even = m.Find(attr::EvenPort);
  const bool has_token = m.Find(attr::ReservationToken) != nullptr;
  // A request carrying both EVEN-PORT and RESERVATION-TOKEN gets 400.
  if (even && has_token) return SendError(m, from, code::BadRequest, key);
  // No port is ever reserved, so no token can be honoured.
  if (has_token) return SendError(m, from, code::InsufficientCapacity, key);
  if (const Attribute* fam = m.Find(attr::RequestedAddressFamily)) {
    // An empty REQUESTED-ADDRESS-FAMILY reads as 0, which matches neither 0x01 (IPv4) nor 0x02
    // (IPv6), so it gets 440.
    const uint8_t want = fam->value.empty() ? 0 : fam->value[0];
    const uint8_t have = config_.relay.relayAddress->is_v4() ? 0x01 : 0x02;
    if (want != have) return SendError(m, from, code::AddressFamilyNotSupported, key);
  }
  // operator[] inserts a zero count for a new address. The failure paths below erase that entry so
  // the map does not keep zero counts.
  auto& count = per_ip_[from.address()];
  if (count >= config_.maxAllocationsPerClientIP) {
    if (count == 0) per_ip_.erase(from.address());
    return SendError(m, from, code::AllocationQuotaReached, key);
  }
  // The allocation's relay socket is created on ctx_, so it is served by the same loop.
  auto a = std::make_shared<Allocation>(ctx_, from);
  if (!BindRelayPort(*a, even != nullptr)) {
    if (count == 0) per_ip_.erase(from.address());
    return SendError(m, from, code::InsufficientCapacity, key);
  }
  // With DONT-FRAGMENT, path MTU discovery is forced on the relay socket, so IPv4 datagrams sent
  // from it carry the DF bit.
  if (m.Find(attr::DontFragment)) {
    const int on = IP_PMTUDISC_DO;
    ::setsockopt(a->relay.native_handle(), IPPROTO_IP, IP_MTU_DISCOVER, &on, sizeof(on));
  }
  // An Allocate asking for lifetime 0 is given the default lifetime instead of 0.
  const auto lifetime = DesiredLifetime(m).count() == 0 ? config_.defaultAllocationLifetime
                                                        : DesiredLifetime(m);
  a->expires = Now() + lifetime;
  a->username = auth.username;
  a->key = auth.key;
  a->tid = m.transactionId();

  Builder b = StartReply(m, Class::Success);
  b.AddXorAddress(attr::XorRelayedAddress, a->relayed, m.transactionId());
  b.AddU32(attr::Lifetime, static_cast<uint32_t>(lifetime.count()));
  b.AddXorAddress(attr::XorMappedAddress, from, m.transactionId());
  Finish(b, key);
  // These exact bytes are resent when the same Allocate transaction arrives again, for as long as
  // the allocation exists.
  a->allocateReply = tx_;
  // The quota count grows only once the allocation has actually been made.
  ++count;
  allocations_.emplace(from, a);
  ArmRelay(std::move(a));
  SendTx(from);
}

// Uniform random draws over [min, max]; each failed bind costs one of the attempts.
bool ServerImpl::BindRelayPort(Allocation& a, bool even) {
  const auto& g = config_.relay;
  const auto bind_ip = boost::asio::ip::make_address(g.bindAddress);
  std::uniform_int_distribution<int> draw(g.minPort, g.maxPort);
  for (int attempt = 0; attempt < g.maxAttempts; ++attempt) {
    int port = draw(rng_);
    // An odd draw is moved to an even neighbour. With min 49152 and max 49153, a draw of 49153
    // becomes 49152. With min 49153, a draw of 49153 becomes 49154, which is then skipped if it is
    // above max.
    if (even && (port & 1)) port = port - 1 >= g.minPort ? port - 1 : port + 1;
    if (port > g.maxPort || (even && (port & 1))) continue;
    boost::system::error_code ec;
    // Closing first lets a socket left open by a failed attempt be reopened cleanly.
    a.relay.close(ec);
    a.relay.open(bind_ip.is_v4() ? udp::v4() : udp::v6(), ec);
    if (ec) continue;
    a.relay.bind(udp::endpoint(bind_ip, static_cast<uint16_t>(port)), ec);
    if (ec) continue;
    // Relay sockets are non-blocking, so a synchronous read after readiness returns instead of
    // blocking.
    a.relay.non_blocking(true, ec);
    // Clients are told relayAddress with the bound port, which is not necessarily bind_ip.
    a.relayed = udp::endpoint(*g.relayAddress, static_cast<uint16_t>(port));
    return true;
  }
  // Once every attempt has failed, the socket is left closed.
  boost::system::error_code ec;
  a.relay.close(ec);
  return false;
}

void ServerImpl::OnRefresh(const Message& m, const Endpoint& from, Allocation& a) {
  const auto lifetime = DesiredLifetime(m);
  const LongTermKey key = a.key;  // the allocation may go below
  if (lifetime.count() == 0) {
    RemoveAllocation(from);
  } else {
    a.expires = Now() + lifetime;
  }
  Builder b = StartReply(m, Class::Success);
  // The reply carries the granted lifetime, which is 0 when the allocation was just removed.
  b.AddU32(attr::Lifetime, static_cast<uint32_t>(lifetime.count()));
  Finish(b, &key);
  SendTx(from);
}

void ServerImpl::OnCreatePermission(const Message& m, const Endpoint& from, Allocation& a) {
  const LongTermKey* key = &a.key;
  // There is one slot for each attribute the message can hold, so every XOR-PEER-ADDRESS fits.
  std::array<boost::asio::ip::address, Message::kMaxAttributes> peers;
  size_t n = 0;
  for (const Attribute& at : m.attributes()) {
    if (at.type != attr::XorPeerAddress) continue;
    const auto peer = DecodeXorAddress(at.value, m.transactionId());
    if (!peer) return SendError(m, from, code::BadRequest, key);
    if (peer->address().is_v4() != a.relayed.address().is_v4()) {
      return SendError(m, from, code::PeerAddressFamilyMismatch, key);
    }
    if (!policy_.AllowedAddress(peer->address())) return SendError(m, from, code::Forbidden, key);
    peers[n++] = peer->address();
  }
  // A CreatePermission without any XOR-PEER-ADDRESS gets 400.
  if (n == 0) return SendError(m, from, code::BadRequest, key);
  // All or nothing: check capacity before installing any.
  size_t fresh = 0;
  // Counts peers not already in the permission set, so refreshing existing peers never trips the
  // capacity check.
  for (size_t i = 0; i < n; ++i) fresh += a.HasPermission(peers[i], TimePoint::min()) ? 0 : 1;
  if (a.permissions.size() + fresh > config_.maxPermissionsPerAllocation) {
    return SendError(m, from, code::InsufficientCapacity, key);
  }
  const TimePoint expires = Now() + config_.permissionLifetime;
  // Known peers have their expiry pushed out, and new peers are added.
  for (size_t i = 0; i < n; ++i) a.Permit(peers[i], expires, config_.maxPermissionsPerAllocation);
  Builder b = StartReply(m, Class::Success);
  Finish(b, key);
  SendTx(from);
}

void ServerImpl::OnChannelBind(const Message& m, const Endpoint& from, Allocation& a) {
  const LongTermKey* key = &a.key;
  const Attribute* ch_attr = m.Find(attr::ChannelNumber);
  const Attribute* peer_attr = m.Find(attr::XorPeerAddress);
  if (!ch_attr || !peer_attr) return SendError(m, from, code::BadRequest, key);
  const auto number = DecodeChannelNumber(ch_attr->value);
  // Channel numbers outside the range from kMinChannel to MaxChannel() get 400.
  if (!number || *number < kMinChannel || *number > MaxChannel()) {
    return SendError(m, from, code::BadRequest, key);
  }
  const auto peer = DecodeXorAddress(peer_attr->value, m.transactionId());
  if (!peer) return SendError(m, from, code::BadRequest, key);
  if (peer->address().is_v4() != a.relayed.address().is_v4()) {
    return SendError(m, from, code::PeerAddressFamilyMismatch, key);
  }
  // Unlike CreatePermission, this policy check receives the peer's port as well as its address.
  if (!policy_.AllowedEndpoint(*peer)) return SendError(m, from, code::Forbidden, key);
  const TimePoint now = Now();
  // The capacity check runs before Bind, so a channel is never bound when its permission would not
  // fit.
  if (!a.HasPermission(peer->address(), TimePoint::min()) &&
      a.permissions.size() >= config_.maxPermissionsPerAllocation) {
    return SendError(m, from, code::InsufficientCapacity, key);
  }
  // A false return from Bind is answered with 400 and nothing is installed.
  if (!a.Bind(*number, *peer, now + config_.channelLifetime)) {
    return SendError(m, from, code::BadRequest, key);
  }
  // Binding a channel also installs or refreshes the permission for the peer's address.
  a.Permit(peer->address(), now + config_.permissionLifetime, config_.maxPermissionsPerAllocation);
  Builder b = StartReply(m, Class::Success);
  Finish(b, key);
  SendTx(from);
}

// The builder writes into tx_, replacing any earlier reply in that buffer.
Builder ServerImpl::StartReply(const Message& m, Class cls) {
  Builder b(tx_);
  b.Start(MessageType(m.method(), cls), m.transactionId());
  return b;
}

// FINGERPRINT is added last, after MESSAGE-INTEGRITY, because each of them covers the attributes
// before it.
void ServerImpl::Finish(Builder& b, const LongTermKey* key) {
  if (!config_.software.empty()) b.AddText(attr::Software, config_.software);
  if (key) b.AddIntegrity(*key);
  b.AddFingerprint();
}

void ServerImpl::SendError(const Message& m, const Endpoint& to, int code, const LongTermKey* key) {
  Builder b = StartReply(m, Class::Error);
  b.AddErrorCode(code, code::Reason(code));
  Finish(b, key);
  SendTx(to);
}

// The challenge carries the realm and a nonce made now, and is unsigned.
void ServerImpl::SendChallenge(const Message& m, const Endpoint& to, int code) {
  Builder b = StartReply(m, Class::Error);
  b.AddErrorCode(code, code::Reason(code));
  b.AddText(attr::Realm, config_.realm);
  b.AddText(attr::Nonce, nonces_.Make(Now()));
  Finish(b, nullptr);
  SendTx(to);
}

// Send errors are discarded. A lost reply is left to the client's retransmission, which the cache
// answers.
void ServerImpl::SendTx(const Endpoint& to) {
  boost::system::error_code ec;
  socket_.send_to(boost::asio::buffer(tx_), to, 0, ec);
}

// Checks all 64 slots. A slot matches only if it is non-empty, has the same transaction ID and
// source, and is younger than 40 seconds.
const std::vector<uint8_t>* ServerImpl::CachedReply(const Message& m, const Endpoint& from) const {
  const TimePoint now = Now();
  for (const auto& e : cache_) {
    if (!e.bytes.empty() && e.tid == m.transactionId() && e.from == from &&
        now - e.at < kReplyCacheLifetime) {
      return &e.bytes;
    }
  }
  return nullptr;
}

// Overwrites the next slot in turn, so the 65th reply replaces the first.
void ServerImpl::CacheReply(const Message& m, const Endpoint& from) {
  CachedEntry& e = cache_[cache_next_];
  cache_next_ = (cache_next_ + 1) % cache_.size();
  e.from = from;
  e.tid = m.transactionId();
  e.at = Now();
  e.bytes.assign(tx_.begin(), tx_.end());
}

}  // namespace stun
