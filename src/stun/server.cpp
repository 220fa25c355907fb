/*
 * Runs a STUN/TURN relay on a single io_context thread. The listening socket and each allocation's
 * relay socket are waited on for readability and drained in batches. Client datagrams are sorted
 * into ChannelData, classic Binding, requests and Send indications, and peer datagrams go back to
 * the client as ChannelData or Data indications. A one-second timer removes expired allocations.
 * Only handlers touch the maps, rx_ and tx_; the counters are atomics so Stats can read them.
 */
#include "stun/server.hpp"

#include <future>

#include <boost/asio/post.hpp>

#include "stun/channel_data.hpp"
#include "stun/server_impl.hpp"

namespace stun {
namespace {

using boost::asio::ip::udp;
constexpr int kDrainBatch = 64;  // datagrams per wake-up before other sockets get a turn
constexpr int kListenBufferBytes = 4 << 20;

}  // namespace

size_t EndpointHash::operator()(const Endpoint& ep) const noexcept {
  size_t h = ep.port();
  // For IPv4, the address is shifted above the port so both feed the hash; for IPv6, the bytes are
  // folded in one at a time after the port.
  if (ep.address().is_v4()) return h ^ (size_t{ep.address().to_v4().to_uint()} << 16);
  for (uint8_t b : ep.address().to_v6().to_bytes()) h = h * 131 + b;
  return h;
}

std::optional<std::string> ValidateConfig(const ServerConfig& c) {
  const auto& r = c.relay;
  if (!r.relayAddress) return "relay address is not set";
  if (r.minPort == 0) return "min port must not be 0";
  if (r.maxPort == 0) return "max port must not be 0";
  if (r.bindAddress.empty()) return "bind address is not set";
  boost::system::error_code ec;
  const auto bind = boost::asio::ip::make_address(r.bindAddress, ec);
  if (ec) return "bind address " + r.bindAddress + " is not an IP address";
  // Relayed addresses are reported with the bind family; a mismatch would mislead clients.
  if (bind.is_v4() != r.relayAddress->is_v4()) {
    return "relay address and bind address are of different IP families";
  }
  if (r.minPort > r.maxPort) return "min port is greater than max port";
  if (r.maxAttempts <= 0) return "max attempts must be positive";
  if (c.realm.empty()) return "realm is not set";
  if (!c.auth) return "authentication handler is not set";
  return std::nullopt;
}

base::Result<std::unique_ptr<Server>> Server::Create(UDPSocket socket, ServerConfig config) {
  // Both checks come before socket.Release, so a rejected call returns before the socket is handed
  // on.
  if (auto why = ValidateConfig(config)) return base::Fail(*why);
  if (!socket.IsOpen()) return base::Fail("socket is not open");
  auto impl = std::make_unique<ServerImpl>(std::move(config), socket.Release());
  impl->Start();
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::Server(std::unique_ptr<ServerImpl> impl) : impl_(std::move(impl)) {}
Server::~Server() = default;
udp::endpoint Server::LocalEndpoint() const { return impl_->LocalEndpoint(); }
ServerStats Server::Stats() const { return impl_->Stats(); }

ServerImpl::ServerImpl(ServerConfig config, int fd)
    : config_(std::move(config)),
      socket_(ctx_),
      sweep_(ctx_),
      nonces_(config_.nonceLifetime),
      policy_(config_.allowLoopbackPeers, {}, {}),
      rng_(std::random_device{}()) {
  boost::system::error_code ec;
  sockaddr_storage ss{};
  socklen_t len = sizeof(ss);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  // getsockname supplies the family, so the descriptor is wrapped as IPv4 or IPv6 to match how it
  // was bound; if the call fails, ss stays zeroed and IPv4 is chosen.
  socket_.assign(ss.ss_family == AF_INET6 ? udp::v6() : udp::v4(), fd, ec);
  // Non-blocking mode lets the drain loops stop on would_block instead of waiting for the next
  // datagram.
  socket_.non_blocking(true, ec);
  // Every client's traffic shares this socket: room for bursts instead of drops. The kernel
  // caps the sizes at its own limits; failures leave the defaults.
  socket_.set_option(udp::socket::receive_buffer_size(kListenBufferBytes), ec);
  socket_.set_option(udp::socket::send_buffer_size(kListenBufferBytes), ec);
  local_ = socket_.local_endpoint(ec);
  // The server's own port is never a relay target, whatever the caller listed.
  std::vector<uint16_t> ports = config_.protectedPorts;
  ports.push_back(local_.port());
  // The reported relay address may be a NAT's public address rather than an interface's.
  auto locals = LocalAddresses();
  locals.push_back(*config_.relay.relayAddress);
  // policy_ is built empty in the initializer list because the bound port and the local addresses
  // are known only at this point.
  policy_ = PeerPolicy(config_.allowLoopbackPeers, std::move(locals), std::move(ports));
  tx_.reserve(2048);
}

ServerImpl::~ServerImpl() {
  // The loop is stopped and its thread joined first, so no handler runs while the sockets are torn
  // down.
  ctx_.stop();
  if (thread_.joinable()) thread_.join();
  // Close relay sockets and let their aborted waits release the allocations.
  for (auto& [ep, a] : allocations_) {
    boost::system::error_code ec;
    a->relay.close(ec);
  }
  allocations_.clear();
  boost::system::error_code ec;
  socket_.close(ec);
  sweep_.cancel();
  // Closing the relays and the main socket and cancelling the timer queues aborted completions.
  // restart and poll then run them, and each handler returns on its error, dropping the Allocation
  // pointers that the relay waits held.
  ctx_.restart();
  ctx_.poll();
}

void ServerImpl::Start() {
  ArmMain();
  ArmSweep();
  thread_ = std::thread([this] { ctx_.run(); });
}

ServerStats ServerImpl::Stats() {
  std::promise<size_t> count;
  auto fut = count.get_future();
  // The count is read on the io thread. count can live in this frame because fut.get waits for the
  // lambda, so a call from a handler on ctx_ would wait forever.
  boost::asio::post(ctx_, [this, &count] { count.set_value(allocations_.size()); });
  ServerStats s;
  s.allocations = fut.get();
  s.relayedToPeer = relayed_to_peer_.load(std::memory_order_relaxed);
  s.relayedToClient = relayed_to_client_.load(std::memory_order_relaxed);
  s.dropped = dropped_.load(std::memory_order_relaxed);
  return s;
}

void ServerImpl::ArmMain() {
  socket_.async_wait(udp::socket::wait_read, [this](const boost::system::error_code& ec) {
    // An error, such as the abort on close, ends the cycle; otherwise the wait is re-armed after
    // draining.
    if (ec) return;
    DrainMain();
    ArmMain();
  });
}

void ServerImpl::DrainMain() {
  for (int i = 0; i < kDrainBatch; ++i) {
    boost::system::error_code ec;
    // rx_ and rx_from_ are shared with DrainRelay. This works because both run on the single io
    // thread, and OnDatagram is done with the data before the next receive.
    const size_t n = socket_.receive_from(boost::asio::buffer(rx_), rx_from_, 0, ec);
    if (ec == boost::asio::error::would_block) return;
    if (ec) continue;
    OnDatagram({rx_.data(), n}, rx_from_);
  }
}

void ServerImpl::OnDatagram(std::span<const uint8_t> data, const Endpoint& from) {
  // ChannelData is tested first, and the classic Binding check comes before Message::Looks, which
  // would reject that request for lacking the cookie.
  if (LooksLikeChannelData(data)) return OnChannelData(data, from);
  if (IsClassicBindingRequest(data)) {
    BuildClassicBindingResponse(data, from, tx_);
    return SendTx(from);
  }
  if (!Message::Looks(data)) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  auto m = Message::Parse(data);
  if (!m) return OnMalformed(data, from);
  switch (m->cls()) {
    case Class::Request:
      return OnRequest(*m, from);
    case Class::Indication:
      if (m->method() == Method::Send) return OnSendIndication(*m, from);
      return;  // Binding indications are keepalives
    default:
      dropped_.fetch_add(1, std::memory_order_relaxed);
      return;
  }
}

// A request whose header is sound but whose body is not gets 400; anything else is dropped,
// and so is a message whose FINGERPRINT is wrong (it may not be STUN at all).
void ServerImpl::OnMalformed(std::span<const uint8_t> data, const Endpoint& from) {
  dropped_.fetch_add(1, std::memory_order_relaxed);
  const uint16_t type = static_cast<uint16_t>((data[0] << 8) | data[1]);
  // Both class bits, 0x0010 and 0x0100 of the type, are zero only for a request.
  const bool request = (type & 0x0110) == 0;
  if (!request) return;
  // Parse is run again to learn why the message failed; the same bytes give the same error.
  if (auto whole = Message::Parse(data); whole.error().Kind() == kErrBadFingerprint) return;
  // Answer from the header alone, read with an empty body.
  std::array<uint8_t, kHeaderSize> header;
  std::copy_n(data.begin(), kHeaderSize, header.begin());
  // With the length zeroed, the header parses as an empty message, giving a Message with the
  // request's type and transaction id for the 400 answer.
  header[2] = header[3] = 0;
  if (auto bad = Message::Parse(header)) SendError(*bad, from, code::BadRequest, nullptr);
}

void ServerImpl::ArmRelay(std::shared_ptr<Allocation> a) {
  Allocation& ref = *a;
  ref.relay.async_wait(udp::socket::wait_read,
                       [this, a = std::move(a)](const boost::system::error_code& ec) mutable {
                         // The captured shared_ptr keeps the Allocation alive while the wait is
                         // pending; a closed relay socket ends the cycle even if the wait
                         // completed without error.
                         if (ec || !a->relay.is_open()) return;
                         DrainRelay(*a);
                         ArmRelay(std::move(a));
                       });
}

void ServerImpl::DrainRelay(Allocation& a) {
  for (int i = 0; i < kDrainBatch; ++i) {
    boost::system::error_code ec;
    const size_t n = a.relay.receive_from(boost::asio::buffer(rx_), rx_from_, 0, ec);
    if (ec == boost::asio::error::would_block) return;
    if (ec) continue;
    OnPeerDatagram(a, {rx_.data(), n}, rx_from_);
  }
}

// Peer -> client: ChannelData when the peer has a channel, else a Data indication. The
// headers are written to the stack and sent with the payload as one gather write.
void ServerImpl::OnPeerDatagram(Allocation& a, std::span<const uint8_t> data,
                                const Endpoint& peer) {
  const TimePoint now = Now();
  // Permission is checked by peer address only. The size cap keeps the 16-bit length fields in
  // range: the payload plus at most 28 bytes of attribute headers and address and 3 bytes of
  // padding.
  if (!a.HasPermission(peer.address(), now) || data.size() > 0xFFFF - 64) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  boost::system::error_code ec;
  if (const ChannelBinding* ch = a.ChannelByPeer(peer, now)) {
    const auto header = ChannelDataHeader(ch->number, data.size());
    const std::array<boost::asio::const_buffer, 2> bufs{
        boost::asio::buffer(header), boost::asio::buffer(data.data(), data.size())};
    socket_.send_to(bufs, a.client, 0, ec);
  } else {
    // Header, XOR-PEER-ADDRESS, DATA header; then the payload and its padding.
    std::array<uint8_t, kHeaderSize + 4 + 20 + 4> head{};
    TransactionId tid;
    // Each indication gets a fresh transaction id, which also keys the XOR of the peer address.
    for (auto& b : tid) b = static_cast<uint8_t>(rng_());
    const uint16_t type = MessageType(Method::Data, Class::Indication);
    size_t off = kHeaderSize;
    head[off] = static_cast<uint8_t>(attr::XorPeerAddress >> 8);
    head[off + 1] = static_cast<uint8_t>(attr::XorPeerAddress);
    const size_t alen = EncodeAddress(head.data() + off + 4, peer, &tid);
    head[off + 2] = 0;
    head[off + 3] = static_cast<uint8_t>(alen);
    off += 4 + alen;
    head[off] = static_cast<uint8_t>(attr::Data >> 8);
    head[off + 1] = static_cast<uint8_t>(attr::Data);
    head[off + 2] = static_cast<uint8_t>(data.size() >> 8);
    head[off + 3] = static_cast<uint8_t>(data.size());
    off += 4;
    // For a 5-byte IPv4 payload, off is 36, pad is 3, and body is 16 + 5 + 3 = 24.
    const size_t pad = (4 - data.size() % 4) % 4;
    const size_t body = off - kHeaderSize + data.size() + pad;
    head[0] = static_cast<uint8_t>(type >> 8);
    head[1] = static_cast<uint8_t>(type);
    head[2] = static_cast<uint8_t>(body >> 8);
    head[3] = static_cast<uint8_t>(body);
    head[4] = 0x21; head[5] = 0x12; head[6] = 0xA4; head[7] = 0x42;
    std::copy(tid.begin(), tid.end(), head.begin() + 8);
    static constexpr std::array<uint8_t, 3> kZeros{};
    const std::array<boost::asio::const_buffer, 3> bufs{
        boost::asio::buffer(head.data(), off), boost::asio::buffer(data.data(), data.size()),
        boost::asio::buffer(kZeros.data(), pad)};
    socket_.send_to(bufs, a.client, 0, ec);
  }
  if (ec) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
  } else {
    relayed_to_client_.fetch_add(1, std::memory_order_relaxed);
  }
}

// Client -> peer over a channel.
void ServerImpl::OnChannelData(std::span<const uint8_t> data, const Endpoint& from) {
  const auto cd = ParseChannelData(data, MaxChannel());
  // A failed parse, or a source with no allocation, is a drop; allocations are keyed by the
  // client's address and port.
  const auto it = cd ? allocations_.find(from) : allocations_.end();
  if (it == allocations_.end()) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  Allocation& a = *it->second;
  const TimePoint now = Now();
  const ChannelBinding* ch = a.ChannelByNumber(cd->channel, now);
  // The channel must be bound, its peer's address still permitted, and the peer allowed by the
  // policy, which is checked on every datagram.
  if (!ch || !a.HasPermission(ch->peer.address(), now) || !policy_.AllowedEndpoint(ch->peer)) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  boost::system::error_code ec;
  a.relay.send_to(boost::asio::buffer(cd->data.data(), cd->data.size()), ch->peer, 0, ec);
  (ec ? dropped_ : relayed_to_peer_).fetch_add(1, std::memory_order_relaxed);
}

// Client -> peer by Send indication. Indications get no answer, so every fault is a drop.
void ServerImpl::OnSendIndication(const Message& m, const Endpoint& from) {
  const auto it = allocations_.find(from);
  const Attribute* peer_attr = m.Find(attr::XorPeerAddress);
  const Attribute* data_attr = m.Find(attr::Data);
  if (it == allocations_.end() || !peer_attr || !data_attr) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  const auto peer = DecodeXorAddress(peer_attr->value, m.transactionId());
  Allocation& a = *it->second;
  // The peer comes from XOR-PEER-ADDRESS, decoded with this indication's transaction id, and
  // passes the same permission and policy checks as ChannelData.
  if (!peer || !a.HasPermission(peer->address(), Now()) || !policy_.AllowedEndpoint(*peer)) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  boost::system::error_code ec;
  a.relay.send_to(boost::asio::buffer(data_attr->value.data(), data_attr->value.size()), *peer, 0,
                  ec);
  (ec ? dropped_ : relayed_to_peer_).fetch_add(1, std::memory_order_relaxed);
}

void ServerImpl::ArmSweep() {
  sweep_.expires_after(std::chrono::seconds(1));
  sweep_.async_wait([this](const boost::system::error_code& ec) {
    if (ec) return;
    const TimePoint now = Now();
    std::vector<Endpoint> expired;
    // Expired clients are collected first because RemoveAllocation erases from allocations_, which
    // would break this loop; the others get Expire(now).
    for (auto& [ep, a] : allocations_) {
      if (a->expires <= now) {
        expired.push_back(ep);
      } else {
        a->Expire(now);
      }
    }
    for (const auto& ep : expired) RemoveAllocation(ep);
    ArmSweep();
  });
}

void ServerImpl::RemoveAllocation(const Endpoint& client) {
  const auto it = allocations_.find(client);
  if (it == allocations_.end()) return;
  boost::system::error_code ec;
  // Closing aborts the relay's pending wait, whose handler then releases its reference to the
  // Allocation.
  it->second->relay.close(ec);
  const auto ip = client.address();
  if (auto c = per_ip_.find(ip); c != per_ip_.end() && --c->second == 0) per_ip_.erase(c);
  allocations_.erase(it);
}

}  // namespace stun
