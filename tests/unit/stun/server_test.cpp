#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "stun/channel_data.hpp"
#include "stun/server.hpp"
#include "test_client.hpp"

namespace stun {
namespace {

using namespace std::chrono_literals;
using boost::asio::ip::make_address;
using testing::Reply;
using testing::TurnClient;
using testing::UdpPeer;
using testing::UdpTransport;

// Handed to the server as its realm; challenges must echo it, and every long-term key here is
// derived from it.
constexpr char kRealm[] = "test.realm";

// Per-test knobs for Start; the defaults give a 1000-port relay range and loopback peers refused.
struct Options {
  bool allowLoopback = false;
  uint16_t minPort = 41000;
  uint16_t maxPort = 41999;
  size_t perIP = 100;
  // Inverted into acceptRFC5766Channels: true limits channel numbers to 0x4000–0x4FFF, while the
  // default false also takes numbers up to 0x7FFF.
  bool strictChannels = false;
};

class ServerTest : public ::testing::Test {
 protected:
  void Start(const Options& o = {}) {
    ServerConfig c;
    c.realm = kRealm;
    // Only "user"/"pass" and "other"/"word" yield a key; any other name gets nullopt and so fails
    // authentication.
    c.auth = [](std::string_view user, std::string_view realm,
                const Endpoint&) -> std::optional<LongTermKey> {
      if (user == "user") return MakeLongTermKey(user, realm, "pass");
      if (user == "other") return MakeLongTermKey(user, realm, "word");
      return std::nullopt;
    };
    c.relay = {make_address("127.0.0.1"), "127.0.0.1", o.minPort, o.maxPort, 10};
    c.allowLoopbackPeers = o.allowLoopback;
    c.maxAllocationsPerClientIP = o.perIP;
    c.acceptRFC5766Channels = !o.strictChannels;
    // With a 60s nonce life, Advance(61s) or more turns an issued nonce stale.
    c.nonceLifetime = 60s;
    // The lambda copies the shared_ptr, so it keeps the counter alive and sees each later Advance;
    // the clock is real time plus offset seconds.
    auto offset = offset_;
    c.clock = [offset] { return std::chrono::steady_clock::now() + std::chrono::seconds(*offset); };
    // Port 0 lets the OS pick a free port; value() throws if the socket cannot be opened.
    auto s = Server::Create(OpenUDPSocket("127.0.0.1", 0).value(), std::move(c));
    // ASSERT in a void helper only returns from Start, leaving server_ null; the test body then
    // goes on.
    ASSERT_TRUE(s) << s.error().Message();
    server_ = std::move(*s);
  }

  // Defaults to the credentials that the auth callback accepts.
  TurnClient Client(std::string user = "user", std::string pass = "pass") {
    return TurnClient(server_->LocalEndpoint(), std::move(user), std::move(pass));
  }

  // Shifts only the server's clock; real time and socket timeouts are unaffected.
  void Advance(std::chrono::seconds s) { *offset_ += s.count(); }

  // Waits for the once-a-second sweep to bring the allocation count to `want`.
  bool AllocationsBecome(uint64_t want) {
    // Polls 40 times 100ms, so about 4s, which outlasts a few sweeps.
    for (int i = 0; i < 40; ++i) {
      if (server_->Stats().allocations == want) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  // Atomic because the server reads its clock while the test thread advances it.
  std::shared_ptr<std::atomic<int64_t>> offset_ = std::make_shared<std::atomic<int64_t>>(0);
  std::unique_ptr<Server> server_;
};

// The peer address is XOR-encoded with the transaction id, so the closure receives the id that the
// request will carry.
TurnClient::Attrs Peer(const Endpoint& ep) {
  return [ep](Builder& b, const TransactionId& tid) { b.AddXorAddress(attr::XorPeerAddress, ep, tid); };
}

// Adds both attributes ChannelBind needs; the number is passed through unchecked so tests can send
// out-of-range ones.
TurnClient::Attrs ChannelTo(uint16_t ch, const Endpoint& ep) {
  return [ch, ep](Builder& b, const TransactionId& tid) {
    b.AddChannelNumber(ch);
    b.AddXorAddress(attr::XorPeerAddress, ep, tid);
  };
}

// A value of 0 asks the server to delete the allocation.
TurnClient::Attrs Lifetime(uint32_t s) {
  return [s](Builder& b, const TransactionId&) { b.AddU32(attr::Lifetime, s); };
}

// Expects a successful Allocate reply; on any other reply value() or the attribute lookup fails.
Endpoint Relayed(const Reply& r) {
  const Message m = r.message();
  return DecodeXorAddress(m.Find(attr::XorRelayedAddress)->value, m.transactionId()).value();
}

TEST_F(ServerTest, BindingAnswersWithMappedAddressAndFingerprint) {
  Start();
  TurnClient c = Client();
  auto r = c.Plain(Method::Binding);
  ASSERT_TRUE(r);
  const Message m = r->message();  // Parse checks FINGERPRINT
  EXPECT_EQ(m.cls(), Class::Success);
  ASSERT_NE(m.Find(attr::Fingerprint), nullptr);
  // The mapped address is the client socket's own source endpoint as seen over loopback.
  EXPECT_EQ(DecodeXorAddress(m.Find(attr::XorMappedAddress)->value, m.transactionId()).value(),
            c.socket().Local());

  // The server does not understand this attribute, so it answers 420 and lists the type in
  // UNKNOWN-ATTRIBUTES.
  auto unknown = c.Plain(Method::Binding, [](Builder& b, const TransactionId&) {
    b.AddU32(0x7F33, 1);
  });
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->ErrorCode(), 420);
  EXPECT_EQ(DecodeUnknownAttributes(unknown->message().Find(attr::UnknownAttributes)->value).value(),
            std::vector<uint16_t>{0x7F33});
}

// libnice gathers server-reflexive candidates with requests of the older protocol; left
// unanswered, every gathering waits for its STUN timeout.
TEST_F(ServerTest, ClassicBindingGetsPlainMappedAddress) {
  Start();
  UdpPeer c;
  // Fixed request bytes; the checks below compare the reply with its trailing 16 bytes and with
  // the client's own address.
  const std::vector<uint8_t> request{0x00, 0x01, 0x00, 0x00, 0x47, 0x4c, 0xac, 0x26, 1, 2, 3, 4,
                                     5,    6,    7,    8,    9,    10,   11,   12};
  c.SendTo(server_->LocalEndpoint(), request);
  auto r = c.Receive();
  ASSERT_TRUE(r);
  const std::vector<uint8_t>& reply = *r;
  ASSERT_EQ(reply.size(), 32u);  // header + MAPPED-ADDRESS (IPv4)
  EXPECT_EQ(std::vector(reply.begin(), reply.begin() + 4), (std::vector<uint8_t>{0x01, 0x01, 0x00, 0x0c}));
  EXPECT_EQ(std::vector(reply.begin() + 4, reply.begin() + 20), std::vector(request.begin() + 4, request.end()))
      << "the 16-byte transaction id comes back";
  EXPECT_EQ(std::vector(reply.begin() + 20, reply.begin() + 24), (std::vector<uint8_t>{0x00, 0x01, 0x00, 0x08}));
  // The address in this reply is written plain, not XOR-ed, so it is compared with the socket
  // endpoint directly.
  const Endpoint local = c.Local();
  EXPECT_EQ(reply[25], 0x01);  // IPv4
  EXPECT_EQ((reply[26] << 8) | reply[27], local.port());
  const auto bytes = local.address().to_v4().to_bytes();
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), reply.begin() + 28));

  // Other methods of the older protocol, or a length that does not match: silence.
  std::vector<uint8_t> allocate = request;
  allocate[1] = 0x03;
  std::vector<uint8_t> truncated = request;
  // The length field now claims a body that the 20-byte datagram does not have.
  truncated[3] = 0x08;
  c.SendTo(server_->LocalEndpoint(), allocate);
  c.SendTo(server_->LocalEndpoint(), truncated);
  // A single 300ms receive covers both sends: neither may produce any reply.
  EXPECT_FALSE(c.Receive(300ms));
}

TEST_F(ServerTest, AllocateChallengesThenSucceedsWithCredentials) {
  Start();
  TurnClient c = Client();
  // Without credentials the server answers 401 with realm and nonce and signs nothing.
  auto challenge = c.Plain(Method::Allocate, UdpTransport());
  ASSERT_TRUE(challenge);
  EXPECT_EQ(challenge->ErrorCode(), 401);
  EXPECT_EQ(challenge->message().Text(attr::Realm), kRealm);
  ASSERT_TRUE(challenge->message().Text(attr::Nonce));
  EXPECT_EQ(challenge->message().Find(attr::MessageIntegrity), nullptr);
  EXPECT_EQ(server_->Stats().allocations, 0u) << "no state before authentication";

  // Learn stores realm and nonce, so Signed goes straight to the authenticated request.
  c.Learn(*challenge);
  auto ok = c.Signed(Method::Allocate, UdpTransport());
  ASSERT_TRUE(ok);
  ASSERT_EQ(ok->message().cls(), Class::Success) << ok->ErrorCode();
  // The success reply is signed with the same key the client used.
  EXPECT_TRUE(ok->message().CheckIntegrity(c.Key()));
  const Endpoint relayed = Relayed(*ok);
  EXPECT_EQ(relayed.address(), make_address("127.0.0.1"));
  // The relayed port falls inside the default Options range 41000–41999.
  EXPECT_GE(relayed.port(), 41000);
  EXPECT_LE(relayed.port(), 41999);
  // 600s is the lifetime granted when the request names none.
  EXPECT_EQ(ok->message().U32(attr::Lifetime), 600u);
  EXPECT_EQ(DecodeXorAddress(ok->message().Find(attr::XorMappedAddress)->value,
                             ok->message().transactionId()).value(),
            c.socket().Local());
  EXPECT_EQ(server_->Stats().allocations, 1u);
}

TEST_F(ServerTest, AuthenticationFailures) {
  Start();
  // tweak runs after the challenge and before the signed request; code is the error expected.
  struct Case {
    const char* name;
    std::string user, pass;
    std::function<void(TurnClient&)> tweak;
    int code;
  };
  const std::vector<Case> cases = {
      {"wrong password", "user", "nope", nullptr, 401},
      {"unknown user", "nobody", "pass", nullptr, 401},
      {"user of another's password", "other", "pass", nullptr, 401},
      {"forged nonce", "user", "pass", [](TurnClient& c) { c.nonce = "0000000000000000deadbeefdeadbeef"; }, 438},
      {"stale nonce", "user", "pass", [this](TurnClient&) { Advance(61s); }, 438},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TurnClient c = Client(k.user, k.pass);
    // Each case uses a new client with its own source port, and fetches a valid nonce first.
    c.Challenge();
    if (k.tweak) k.tweak(c);
    auto tid = TransactionId{9, 9, 9};
    // SignedWith does not retry, so the 438 stays visible; Signed would learn the new nonce and
    // try again.
    auto r = c.SignedWith(Method::Allocate, UdpTransport(), tid);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->ErrorCode(), k.code);
    if (k.code == 438) {
      EXPECT_TRUE(r->message().Text(attr::Nonce)) << "a fresh nonce comes along";
    }
  }
  // No failing case may leave an allocation behind.
  EXPECT_EQ(server_->Stats().allocations, 0u);

  // Integrity present but no USERNAME/REALM/NONCE: malformed.
  TurnClient c = Client();
  auto r = c.Plain(Method::Allocate, [](Builder& b, const TransactionId&) {
    b.AddIntegrity(MakeLongTermKey("user", kRealm, "pass"));
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(r->ErrorCode(), 400);
}

TEST_F(ServerTest, StaleNonceCanBeRenewed) {
  Start();
  TurnClient c = Client();
  c.Challenge();
  Advance(120s);
  auto r = c.Signed(Method::Allocate, UdpTransport());  // 438, learns the new nonce, retries
  ASSERT_TRUE(r);
  EXPECT_EQ(r->message().cls(), Class::Success) << r->ErrorCode();
}

TEST_F(ServerTest, WrongCredentialsOnExistingAllocation) {
  Start();
  TurnClient owner = Client();
  // Signed first fetches a nonce, then allocates for this client's 5-tuple.
  ASSERT_EQ(owner.Signed(Method::Allocate, UdpTransport())->message().cls(), Class::Success);
  // Same 5-tuple, other valid user: 441.
  auto realm = owner.realm;
  auto nonce = owner.nonce;
  {
    // Built by hand and sent from the owner's socket, so it shares the allocation's 5-tuple; the
    // reply is read raw.
    std::vector<uint8_t> buf;
    Builder b(buf);
    const TransactionId tid{4, 4, 1};
    b.Start(MessageType(Method::Refresh, Class::Request), tid);
    b.AddText(attr::Username, "other");
    b.AddText(attr::Realm, realm);
    b.AddText(attr::Nonce, nonce);
    b.AddIntegrity(MakeLongTermKey("other", realm, "word"));
    owner.socket().SendTo(server_->LocalEndpoint(), buf);
    auto got = owner.socket().Receive();
    ASSERT_TRUE(got);
    EXPECT_EQ((Reply{*got}.ErrorCode()), 441);
  }
  {
    // Same user, bad integrity: 441 as well.
    std::vector<uint8_t> buf;
    Builder b(buf);
    const TransactionId tid{4, 4, 2};
    b.Start(MessageType(Method::Refresh, Class::Request), tid);
    b.AddText(attr::Username, "user");
    b.AddText(attr::Realm, realm);
    b.AddText(attr::Nonce, nonce);
    b.AddIntegrity(MakeLongTermKey("user", realm, "guess"));
    owner.socket().SendTo(server_->LocalEndpoint(), buf);
    auto got = owner.socket().Receive();
    ASSERT_TRUE(got);
    EXPECT_EQ((Reply{*got}.ErrorCode()), 441);
  }
  // Both rejected refreshes leave the allocation in place.
  EXPECT_EQ(server_->Stats().allocations, 1u);
}

TEST_F(ServerTest, SecondAllocateIsMismatchButRetransmitIsAnsweredAlike) {
  Start();
  TurnClient c = Client();
  c.Challenge();
  // A fixed id lets the second request be a retransmission of the first.
  const TransactionId tid{1, 2, 3, 4};
  auto first = c.SignedWith(Method::Allocate, UdpTransport(), tid);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->message().cls(), Class::Success);
  // A repeat of the same transaction gets a byte-identical reply rather than 437.
  auto again = c.SignedWith(Method::Allocate, UdpTransport(), tid);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->bytes, first->bytes);
  // A new transaction id makes this a second Allocate, refused with 437 yet still
  // integrity-protected.
  auto other = c.Signed(Method::Allocate, UdpTransport());
  ASSERT_TRUE(other);
  EXPECT_EQ(other->ErrorCode(), 437);
  EXPECT_TRUE(other->message().CheckIntegrity(c.Key()));
  EXPECT_EQ(server_->Stats().allocations, 1u);
}

TEST_F(ServerTest, AllocateRequestErrors) {
  Start();
  struct Case {
    const char* name;
    TurnClient::Attrs attrs;
    int code;
  };
  // Every case is a signed Allocate from a fresh client; no case may create an allocation.
  const std::vector<Case> cases = {
      {"no transport", nullptr, 400},
      {"TCP", [](Builder& b, const TransactionId&) {
         b.Add(attr::RequestedTransport, std::array<uint8_t, 4>{6, 0, 0, 0});
       }, 442},
      {"IPv6 relay", [](Builder& b, const TransactionId& t) {
         UdpTransport()(b, t);
         b.Add(attr::RequestedAddressFamily, std::array<uint8_t, 4>{2, 0, 0, 0});
       }, 440},
      {"reservation token", [](Builder& b, const TransactionId& t) {
         UdpTransport()(b, t);
         b.Add(attr::ReservationToken, std::array<uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8});
       }, 508},
      {"unknown required attribute", [](Builder& b, const TransactionId& t) {
         UdpTransport()(b, t);
         // An attribute type the server does not know gives 420 even with valid credentials.
         b.AddU32(0x7F44, 0);
       }, 420},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TurnClient c = Client();
    auto r = c.Signed(Method::Allocate, k.attrs);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->ErrorCode(), k.code);
  }
  EXPECT_EQ(server_->Stats().allocations, 0u);
}

TEST_F(ServerTest, RequestsWithoutAllocationAreMismatch) {
  Start();
  TurnClient c = Client();
  // A peer attribute is included so the 437 comes from the missing allocation, not a missing peer.
  for (Method m : {Method::Refresh, Method::CreatePermission, Method::ChannelBind}) {
    auto r = c.Signed(m, Peer(Endpoint(make_address("192.0.2.1"), 5000)));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->ErrorCode(), 437);
  }
}

TEST_F(ServerTest, RefreshZeroDeletesAndLifetimeIsCapped) {
  Start();
  TurnClient c = Client();
  ASSERT_EQ(c.Signed(Method::Allocate, UdpTransport())->message().cls(), Class::Success);
  // 100000s is cut down to the 3600s maximum.
  auto longer = c.Signed(Method::Refresh, Lifetime(100000));
  ASSERT_TRUE(longer);
  EXPECT_EQ(longer->message().U32(attr::Lifetime), 3600u);
  auto shorter = c.Signed(Method::Refresh, Lifetime(30));
  EXPECT_EQ(shorter->message().U32(attr::Lifetime), 600u) << "never below the default";

  // Lifetime 0 deletes at once; the success reply reports 0 and the count drops right away.
  auto del = c.Signed(Method::Refresh, Lifetime(0));
  ASSERT_TRUE(del);
  EXPECT_EQ(del->message().cls(), Class::Success);
  EXPECT_EQ(del->message().U32(attr::Lifetime), 0u);
  EXPECT_EQ(server_->Stats().allocations, 0u);
  // Once deleted, further refreshes are 437.
  EXPECT_EQ(c.Signed(Method::Refresh)->ErrorCode(), 437);
}

TEST_F(ServerTest, AllocationExpiresWithoutRefresh) {
  Start();
  TurnClient c = Client();
  ASSERT_EQ(c.Signed(Method::Allocate, UdpTransport())->message().cls(), Class::Success);
  // At 599s the 600s allocation is still present.
  Advance(599s);
  EXPECT_EQ(server_->Stats().allocations, 1u);
  // Now 601s have passed; removal waits for the server's sweep, hence the polling.
  Advance(2s);
  EXPECT_TRUE(AllocationsBecome(0));
}

TEST_F(ServerTest, ForbiddenPeersAreRefused) {
  Start();
  TurnClient c = Client();
  ASSERT_EQ(c.Signed(Method::Allocate, UdpTransport())->message().cls(), Class::Success);
  struct Case {
    const char* ip;
    int code;  // 0: success
  };
  for (const Case& k : {Case{"127.0.0.1", 403}, Case{"0.0.0.0", 403}, Case{"224.0.0.251", 403},
                        Case{"169.254.10.1", 403}, Case{"255.255.255.255", 403},
                        Case{"192.0.2.1", 0}}) {
    SCOPED_TRACE(k.ip);
    const Endpoint peer(make_address(k.ip), 5000);
    auto perm = c.Signed(Method::CreatePermission, Peer(peer));
    ASSERT_TRUE(perm);
    EXPECT_EQ(perm->ErrorCode(), k.code);
    // Every peer reuses channel 0x4001; only the last case succeeds, so no earlier binding
    // conflicts.
    auto bind = c.Signed(Method::ChannelBind, ChannelTo(0x4001, peer));
    ASSERT_TRUE(bind);
    EXPECT_EQ(bind->ErrorCode(), k.code);
  }
  // CreatePermission without any XOR-PEER-ADDRESS is malformed: 400.
  auto none = c.Signed(Method::CreatePermission);
  EXPECT_EQ(none->ErrorCode(), 400);
}

TEST_F(ServerTest, ChannelBindChecks) {
  // Loopback is allowed so a and b can be peers; strict channels limit numbers to 0x4000–0x4FFF.
  Start({.allowLoopback = true, .strictChannels = true});
  TurnClient c = Client();
  ASSERT_EQ(c.Signed(Method::Allocate, UdpTransport())->message().cls(), Class::Success);
  const Endpoint a(make_address("127.0.0.1"), 6001);
  const Endpoint b(make_address("127.0.0.1"), 6002);
  struct Case {
    const char* name;
    uint16_t channel;
    Endpoint peer;
    int code;
  };
  // Cases run in order and build on each other: the second repeats the first binding, the next two
  // collide with it, the last binds b to a free number.
  const std::vector<Case> cases = {
      {"below range", 0x3FFF, a, 400},
      {"above range", 0x5000, a, 400},
      {"first binding", 0x4000, a, 0},
      {"refresh of the same binding", 0x4000, a, 0},
      {"number taken by another peer", 0x4000, b, 400},
      {"peer bound to another number", 0x4001, a, 400},
      {"last number", 0x4FFF, b, 0},
      {"the server's own port", 0x4002, server_->LocalEndpoint(), 403},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto r = c.Signed(Method::ChannelBind, ChannelTo(k.channel, k.peer));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->ErrorCode(), k.code);
  }
}

TEST_F(ServerTest, OlderChannelRangeIsAcceptedByDefault) {
  Start({.allowLoopback = true});
  TurnClient c = Client();
  ASSERT_EQ(c.Signed(Method::Allocate, UdpTransport())->message().cls(), Class::Success);
  UdpPeer peer;
  // 0x8000 is outside even the wider range.
  EXPECT_EQ(c.Signed(Method::ChannelBind, ChannelTo(0x8000, peer.Local()))->ErrorCode(), 400);
  // 0x7FFF is accepted because strictChannels is false.
  ASSERT_EQ(c.Signed(Method::ChannelBind, ChannelTo(0x7FFF, peer.Local()))->ErrorCode(), 0);
  // First two bytes are the bound channel number, next two the payload length, 1, then the
  // payload.
  c.socket().SendTo(server_->LocalEndpoint(), std::vector<uint8_t>{0x7F, 0xFF, 0x00, 0x01, 'x'});
  auto got = peer.Receive();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, std::vector<uint8_t>{'x'});
}

TEST_F(ServerTest, RelaysThroughChannelsAndIndications) {
  Start({.allowLoopback = true});
  TurnClient c = Client();
  auto alloc = c.Signed(Method::Allocate, UdpTransport());
  ASSERT_EQ(alloc->message().cls(), Class::Success);
  const Endpoint relayed = Relayed(*alloc);
  UdpPeer peer;
  UdpPeer other("127.0.0.2");  // permissions are per IP address: another address is needed
  ASSERT_EQ(c.Signed(Method::ChannelBind, ChannelTo(0x4000, peer.Local()))->ErrorCode(), 0);

  // Client -> peer over the channel; the peer sees the relayed address.
  const std::vector<uint8_t> hello{'h', 'e', 'l', 'l', 'o'};
  // Channel 0x4000 followed by length 5, matching hello.size().
  std::vector<uint8_t> frame{0x40, 0x00, 0x00, 0x05};
  frame.insert(frame.end(), hello.begin(), hello.end());
  c.socket().SendTo(server_->LocalEndpoint(), frame);
  Endpoint from;
  auto at_peer = peer.Receive(2000ms, &from);
  ASSERT_TRUE(at_peer);
  EXPECT_EQ(*at_peer, hello);
  // The peer sees datagrams from the relayed endpoint, not from the client.
  EXPECT_EQ(from, relayed);

  // Peer -> client comes back as ChannelData.
  const std::vector<uint8_t> reply{'w', 'o', 'r', 'l', 'd', '!'};
  // The peer has a channel, so its data comes back framed as ChannelData on that number.
  peer.SendTo(relayed, reply);
  auto at_client = c.socket().Receive();
  ASSERT_TRUE(at_client);
  auto cd = ParseChannelData(*at_client);
  ASSERT_TRUE(cd);
  EXPECT_EQ(cd->channel, 0x4000);
  EXPECT_EQ(std::vector<uint8_t>(cd->data.begin(), cd->data.end()), reply);

  // A peer without permission is not relayed; with one, it arrives as a Data indication.
  other.SendTo(relayed, reply);
  // other has no permission, so its datagram is dropped and nothing reaches the client.
  EXPECT_FALSE(c.socket().Receive(300ms));
  ASSERT_EQ(c.Signed(Method::CreatePermission, Peer(other.Local()))->ErrorCode(), 0);
  other.SendTo(relayed, reply);
  // other has a permission but no channel, so its data arrives as a Data indication.
  auto data = c.socket().Receive();
  ASSERT_TRUE(data);
  auto ind = Message::Parse(*data);
  ASSERT_TRUE(ind) << ind.error().Message();
  EXPECT_EQ(ind->method(), Method::Data);
  EXPECT_EQ(ind->cls(), Class::Indication);
  EXPECT_EQ(DecodeXorAddress(ind->Find(attr::XorPeerAddress)->value, ind->transactionId()).value(),
            other.Local());
  const auto payload = ind->Find(attr::Data)->value;
  EXPECT_EQ(std::vector<uint8_t>(payload.begin(), payload.end()), reply);

  // Send indication -> peer.
  std::vector<uint8_t> send;
  Builder b(send);
  // Indications get no reply, so any id will do; no credentials are attached.
  const TransactionId tid{7};
  b.Start(MessageType(Method::Send, Class::Indication), tid);
  b.AddXorAddress(attr::XorPeerAddress, other.Local(), tid);
  b.Add(attr::Data, hello);
  c.socket().SendTo(server_->LocalEndpoint(), send);
  auto sent = other.Receive();
  ASSERT_TRUE(sent);
  EXPECT_EQ(*sent, hello);

  const ServerStats s = server_->Stats();
  // To the peers: the channel frame and the Send indication; to the client: the ChannelData and
  // the Data indication. The unpermitted datagram counts for neither.
  EXPECT_EQ(s.relayedToPeer, 2u);
  EXPECT_EQ(s.relayedToClient, 2u);
}

TEST_F(ServerTest, PortRangeExhaustedGives508) {
  // The squatter binds the port before Start, so the relay cannot bind the single port of its
  // range.
  UdpPeer squatter;  // holds the only port of the range
  const uint16_t port = squatter.Local().port();
  Start({.minPort = port, .maxPort = port});
  TurnClient c = Client();
  auto r = c.Signed(Method::Allocate, UdpTransport());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->ErrorCode(), 508);
  EXPECT_EQ(server_->Stats().allocations, 0u);
}

TEST_F(ServerTest, AllocationsPerClientAddressAreCapped) {
  Start({.perIP = 2});
  std::vector<TurnClient> clients;
  for (int i = 0; i < 3; ++i) clients.push_back(Client());
  EXPECT_EQ(clients[0].Signed(Method::Allocate, UdpTransport())->ErrorCode(), 0);
  EXPECT_EQ(clients[1].Signed(Method::Allocate, UdpTransport())->ErrorCode(), 0);
  EXPECT_EQ(clients[2].Signed(Method::Allocate, UdpTransport())->ErrorCode(), 486);
  // Deleting one allocation frees a slot, so the third client then succeeds.
  EXPECT_EQ(clients[0].Signed(Method::Refresh, Lifetime(0))->ErrorCode(), 0);
  EXPECT_EQ(clients[2].Signed(Method::Allocate, UdpTransport())->ErrorCode(), 0);
}

TEST_F(ServerTest, MalformedAndUnknownRequests) {
  Start();
  UdpPeer c;
  // Attribute running past the end: 400 with the request's transaction id.
  std::vector<uint8_t> bad{0x00, 0x03, 0x00, 0x08, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6,
                           7,    8,    9,    10,   11,   12,   0x00, 0x19, 0x00, 0x20, 0, 0, 0, 0};
  c.SendTo(server_->LocalEndpoint(), bad);
  auto r = c.Receive();
  ASSERT_TRUE(r);
  EXPECT_EQ(Reply{*r}.ErrorCode(), 400);
  // The error reply reuses the request's transaction id even though the message was malformed.
  EXPECT_EQ(Reply{*r}.message().transactionId(), (TransactionId{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));

  // Unknown method: 400.
  std::vector<uint8_t> unknown;
  // A method the server does not handle gets 400 rather than silence.
  Builder(unknown).Start(0x0002, TransactionId{5});
  c.SendTo(server_->LocalEndpoint(), unknown);
  r = c.Receive();
  ASSERT_TRUE(r);
  EXPECT_EQ(Reply{*r}.ErrorCode(), 400);

  // Wrong FINGERPRINT or not STUN at all: silence.
  std::vector<uint8_t> binding;
  Builder b(binding);
  b.Start(MessageType(Method::Binding, Class::Request), TransactionId{6});
  b.AddFingerprint();
  // Flipping the last byte breaks the FINGERPRINT check, so the datagram is dropped without reply.
  binding.back() ^= 1;
  c.SendTo(server_->LocalEndpoint(), binding);
  c.SendTo(server_->LocalEndpoint(), std::vector<uint8_t>{0x99, 1, 2, 3});
  EXPECT_FALSE(c.Receive(300ms));
}

// Server::Create validates relay settings before serving; each case breaks one setting of an
// otherwise valid config and expects the exact error text.
TEST(ServerCreate, RejectsUnusableRelaySettings) {
  struct Case {
    const char* name;
    std::function<void(ServerConfig&)> edit;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"no relay address", [](ServerConfig& c) { c.relay.relayAddress.reset(); }, "relay address is not set"},
      {"min port 0", [](ServerConfig& c) { c.relay.minPort = 0; }, "min port must not be 0"},
      {"max port 0", [](ServerConfig& c) { c.relay.maxPort = 0; }, "max port must not be 0"},
      {"empty bind address", [](ServerConfig& c) { c.relay.bindAddress.clear(); }, "bind address is not set"},
      {"bind address not an IP", [](ServerConfig& c) { c.relay.bindAddress = "localhost"; },
       "bind address localhost is not an IP address"},
      {"IPv6 relay address on an IPv4 bind address",
       [](ServerConfig& c) { c.relay.relayAddress = make_address("::1"); },
       "relay address and bind address are of different IP families"},
      {"min above max", [](ServerConfig& c) { c.relay.minPort = 50000; }, "min port is greater than max port"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ServerConfig c;
    c.realm = kRealm;
    c.auth = [](std::string_view, std::string_view, const Endpoint&) { return std::optional<LongTermKey>(); };
    c.relay = {make_address("127.0.0.1"), "0.0.0.0", 40000, 40010, 10};
    k.edit(c);
    auto s = Server::Create(OpenUDPSocket("127.0.0.1", 0).value(), std::move(c));
    // Create must fail and return no server.
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Message(), k.error);
  }
}

}  // namespace
}  // namespace stun
