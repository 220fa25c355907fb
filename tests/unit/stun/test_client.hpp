/*
 * Blocking loopback helpers for server tests: UdpPeer wraps an IPv4 UDP socket with send and timed
 * receive, Reply owns a received datagram and parses it on demand, and TurnClient builds STUN
 * requests over its own UdpPeer. TurnClient keeps the realm and nonce learned from replies; Signed
 * fetches them first when the nonce is empty and retries once after 438. Exchange adds caller
 * attributes, then credentials and integrity, then FINGERPRINT, and waits for the reply carrying
 * the same transaction id.
 */
#pragma once
// A blocking UDP client for driving a server over loopback in tests.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "stun/message.hpp"
#include "stun/udp_socket.hpp"

namespace stun::testing {

class UdpPeer {
 public:
  explicit UdpPeer(const char* ip = "127.0.0.1") : sock_(OpenUDPSocket(ip, 0).value()) {}

  Endpoint Local() const {
    sockaddr_in sa{};
    socklen_t len = sizeof(sa);
    ::getsockname(sock_.fd(), reinterpret_cast<sockaddr*>(&sa), &len);
    return Endpoint(boost::asio::ip::address_v4(ntohl(sa.sin_addr.s_addr)), ntohs(sa.sin_port));
  }

  void SendTo(const Endpoint& to, std::span<const uint8_t> data) const {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(to.port());
    // IPv4 only: to_v4 throws for an IPv6 endpoint.
    sa.sin_addr.s_addr = htonl(to.address().to_v4().to_uint());
    ::sendto(sock_.fd(), data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&sa),
             sizeof(sa));
  }

  // The next datagram, or nothing after the timeout.
  std::optional<std::vector<uint8_t>> Receive(
      std::chrono::milliseconds timeout = std::chrono::milliseconds(2000),
      Endpoint* from = nullptr) const {
    pollfd p{sock_.fd(), POLLIN, 0};
    // A timeout (0) or a poll error (negative) both yield nullopt.
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
    // 65536 bytes holds any UDP datagram, so none is truncated.
    std::vector<uint8_t> buf(65536);
    sockaddr_in sa{};
    socklen_t len = sizeof(sa);
    const ssize_t n = ::recvfrom(sock_.fd(), buf.data(), buf.size(), 0,
                                 reinterpret_cast<sockaddr*>(&sa), &len);
    if (n < 0) return std::nullopt;
    buf.resize(static_cast<size_t>(n));
    if (from) {
      *from = Endpoint(boost::asio::ip::address_v4(ntohl(sa.sin_addr.s_addr)), ntohs(sa.sin_port));
    }
    return buf;
  }

 private:
  UDPSocket sock_;
};

// One parsed reply that owns its bytes.
struct Reply {
  std::vector<uint8_t> bytes;
  // value() throws if the bytes are not a valid STUN message, so only call it on STUN replies.
  Message message() const { return Message::Parse(bytes).value(); }
  int ErrorCode() const {
    const Message m = message();
    const Attribute* a = m.Find(attr::ErrorCode);
    // 0 means no ERROR-CODE attribute, which tests read as success.
    return a ? DecodeErrorCode(a->value).value().code : 0;
  }
};

// A TURN client with long-term credentials; learns realm and nonce from the first 401.
class TurnClient {
 public:
  TurnClient(Endpoint server, std::string user, std::string pass)
      : server_(std::move(server)), user_(std::move(user)), pass_(std::move(pass)) {}

  using Attrs = std::function<void(Builder&, const TransactionId&)>;

  // Sends a request without credentials.
  std::optional<Reply> Plain(Method m, const Attrs& attrs = nullptr) {
    return Exchange(m, attrs, false, NewTid());
  }

  // Sends a signed request, first fetching a nonce if none is known yet, and retrying once
  // after 438.
  std::optional<Reply> Signed(Method m, const Attrs& attrs = nullptr) {
    // An empty nonce means nothing has been learned yet, so the challenge runs first.
    if (nonce.empty()) Challenge();
    auto r = Exchange(m, attrs, true, NewTid());
    if (r && r->ErrorCode() == 438) {
      Learn(*r);
      r = Exchange(m, attrs, true, NewTid());
    }
    return r;
  }

  // Same, with a given transaction id and no retry.
  std::optional<Reply> SignedWith(Method m, const Attrs& attrs, const TransactionId& tid) {
    return Exchange(m, attrs, true, tid);
  }

  void Challenge() {
    // A bare Allocate without credentials draws a challenge; Learn keeps whatever realm and nonce
    // it carries.
    auto r = Plain(Method::Allocate);
    if (r) Learn(*r);
  }

  void Learn(const Reply& r) {
    const Message m = r.message();
    if (auto v = m.Text(attr::Realm)) realm = std::string(*v);
    if (auto v = m.Text(attr::Nonce)) nonce = std::string(*v);
  }

  LongTermKey Key() const { return MakeLongTermKey(user_, realm, pass_); }
  UdpPeer& socket() { return sock_; }
  const Endpoint& server() const { return server_; }

  std::string realm;
  std::string nonce;

 private:
  TransactionId NewTid() {
    TransactionId t{};
    // counter_ is bumped once per byte: the first call gives 1*7+0=7, 2*7+1=15, 3*7+2=23 and so
    // on, so successive ids differ.
    for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<uint8_t>(++counter_ * 7 + i);
    return t;
  }

  std::optional<Reply> Exchange(Method m, const Attrs& attrs, bool sign,
                                const TransactionId& tid) {
    std::vector<uint8_t> buf;
    Builder b(buf);
    b.Start(MessageType(m, Class::Request), tid);
    // Caller attributes go first so MESSAGE-INTEGRITY covers them, and FINGERPRINT comes last
    // after integrity.
    if (attrs) attrs(b, tid);
    if (sign) {
      b.AddText(attr::Username, user_);
      b.AddText(attr::Realm, realm);
      b.AddText(attr::Nonce, nonce);
      b.AddIntegrity(Key());
    }
    b.AddFingerprint();
    sock_.SendTo(server_, buf);
    // Skips datagrams that are not STUN or carry another id, and gives up once a receive times
    // out.
    while (auto got = sock_.Receive()) {
      auto parsed = Message::Parse(*got);
      if (parsed && parsed->transactionId() == tid) return Reply{std::move(*got)};
    }
    return std::nullopt;
  }

  UdpPeer sock_;
  Endpoint server_;
  std::string user_;
  std::string pass_;
  uint32_t counter_ = 0;
};

inline TurnClient::Attrs UdpTransport() {
  return [](Builder& b, const TransactionId&) {
    // Only the first byte carries the transport; the other three are zero.
    const std::array<uint8_t, 4> v{kTransportUDP, 0, 0, 0};
    b.Add(attr::RequestedTransport, v);
  };
}

}  // namespace stun::testing
