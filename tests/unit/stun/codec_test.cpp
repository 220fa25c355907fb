/*
 * Checks the STUN codec against the RFC 5769 test vectors and against messages built here: header
 * and attribute parsing, message integrity with short-term and long-term keys, FINGERPRINT,
 * address and error-code attributes, and unknown comprehension-required attributes. It also covers
 * ChannelData framing, the peer policy that decides which endpoints are allowed, self-validating
 * nonces and CRC-32. The vectors are written as commented hex and turned into bytes by Hex; a
 * seeded mutation loop at the end feeds damaged copies of them to every decoder.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "stun/channel_data.hpp"
#include "stun/crypto.hpp"
#include "stun/message.hpp"
#include "stun/nonce.hpp"
#include "stun/peer_policy.hpp"

namespace stun {
namespace {

// Keeps only hex digits outside '#' comments and pairs them into bytes, dropping a trailing odd
// digit; for "0a 1# ff\n2" the digits are "0a12", giving {0x0a, 0x12}.
std::vector<uint8_t> Hex(std::string_view text) {
  std::vector<uint8_t> out;
  std::string digits;
  bool comment = false;  // '#' to the end of the line
  for (char c : text) {
    if (c == '#') comment = true;
    if (c == '\n') comment = false;
    if (!comment && std::isxdigit(static_cast<unsigned char>(c))) digits.push_back(c);
  }
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Views a string's characters as bytes without copying, so the string must outlive the span.
std::span<const uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// RFC 5769 section 2.1: Binding request, short-term password "VOgYmcXo6WrTqBz/QlBxDz".
// Padding bytes are spaces (0x20), which receivers must ignore.
const auto kSampleRequest = Hex(R"(
  00 01 00 58  21 12 a4 42  b7 e7 a7 01  bc 34 d6 86  fa 87 df ae
  80 22 00 10  53 54 55 4e  20 74 65 73  74 20 63 6c  69 65 6e 74   # SOFTWARE "STUN test client"
  00 24 00 04  6e 00 01 ff                                          # PRIORITY
  80 29 00 08  93 2f f9 b1  51 26 3b 36                             # ICE-CONTROLLED
  00 06 00 09  65 76 74 6a  3a 68 36 76  59 20 20 20                # USERNAME "evtj:h6vY"
  00 08 00 14  9a ea a7 0c  bf d8 cb 56  78 1e f2 b5  b2 d3 f2 49  c1 b5 71 a2
  80 28 00 04  e5 7a 3b cf                                          # FINGERPRINT
)");

// RFC 5769 section 2.2: success response, mapped address 192.0.2.1:32853.
const auto kIPv4Response = Hex(R"(
  01 01 00 3c  21 12 a4 42  b7 e7 a7 01  bc 34 d6 86  fa 87 df ae
  80 22 00 0b  74 65 73 74  20 76 65 63  74 6f 72 20                # SOFTWARE "test vector"
  00 20 00 08  00 01 a1 47  e1 12 a6 43                             # XOR-MAPPED-ADDRESS
  00 08 00 14  2b 91 f5 99  fd 9e 90 c3  8c 74 89 f9  2a f9 ba 53  f0 6b e7 d7
  80 28 00 04  c0 7d 4c 96
)");

// RFC 5769 section 2.3: the same with [2001:db8:1234:5678:11:2233:4455:6677]:32853.
const auto kIPv6Response = Hex(R"(
  01 01 00 48  21 12 a4 42  b7 e7 a7 01  bc 34 d6 86  fa 87 df ae
  80 22 00 0b  74 65 73 74  20 76 65 63  74 6f 72 20
  00 20 00 14  00 02 a1 47  01 13 a9 fa  a5 d3 f1 79  bc 25 f4 b5  be d2 b9 d9
  00 08 00 14  a3 82 95 4e  4b e6 7b f1  17 84 c9 7c  82 92 c2 75  bf e3 ed 41
  80 28 00 04  c8 fb 0b 4c
)");

// RFC 5769 section 2.4: long-term credentials, user name of six katakana, realm
// "example.org", password "TheMatrIX" (after SASLprep), no FINGERPRINT.
const auto kLongTermRequest = Hex(R"(
  00 01 00 60  21 12 a4 42  78 ad 34 33  c6 ad 72 c0  29 da 41 2e
  00 06 00 12  e3 83 9e e3  83 88 e3 83  aa e3 83 83  e3 82 af e3  82 b9 00 00
  00 15 00 1c  66 2f 2f 34  39 39 6b 39  35 34 64 36  4f 4c 33 34  6f 4c 39 46
               53 54 76 79  36 34 73 41                             # NONCE
  00 14 00 0b  65 78 61 6d  70 6c 65 2e  6f 72 67 00                # REALM "example.org"
  00 08 00 14  f6 70 24 65  6d d6 4a 3e  02 b8 e0 71  2e 85 c9 a2  8c a8 96 66
)");

// Used as the short-term key exactly as its bytes stand, passed through Bytes.
const std::string kShortTermPassword = "VOgYmcXo6WrTqBz/QlBxDz";

TEST(Rfc5769, SampleRequest) {
  auto m = Message::Parse(kSampleRequest);
  ASSERT_TRUE(m) << m.error().Message();
  EXPECT_EQ(m->method(), Method::Binding);
  EXPECT_EQ(m->cls(), Class::Request);
  EXPECT_EQ(m->Text(attr::Username), "evtj:h6vY");
  EXPECT_EQ(m->Text(attr::Software), "STUN test client");
  EXPECT_EQ(m->U32(attr::Priority), 0x6e0001ffu);
  EXPECT_TRUE(m->CheckIntegrity(Bytes(kShortTermPassword)));
  // A password differing only in the case of its last character must fail the HMAC check.
  EXPECT_FALSE(m->CheckIntegrity(Bytes("VOkJxbRl1RmTxUk/WvJxBT")));
}

TEST(Rfc5769, Responses) {
  struct Case {
    const std::vector<uint8_t>* bytes;
    const char* ip;
  };
  for (const Case& c : {Case{&kIPv4Response, "192.0.2.1"},
                        Case{&kIPv6Response, "2001:db8:1234:5678:11:2233:4455:6677"}}) {
    SCOPED_TRACE(c.ip);
    auto m = Message::Parse(*c.bytes);
    ASSERT_TRUE(m) << m.error().Message();
    EXPECT_EQ(m->cls(), Class::Success);
    EXPECT_TRUE(m->CheckIntegrity(Bytes(kShortTermPassword)));
    const Attribute* xma = m->Find(attr::XorMappedAddress);
    ASSERT_NE(xma, nullptr);
    // Decoding the XOR form needs the transaction id, which masks the IPv6 address bytes.
    auto ep = DecodeXorAddress(xma->value, m->transactionId());
    ASSERT_TRUE(ep);
    EXPECT_EQ(*ep, Endpoint(boost::asio::ip::make_address(c.ip), 32853));
    // Writing the same address gives the RFC's bytes.
    std::array<uint8_t, 20> v;
    // Twenty bytes hold the longer IPv6 value; EncodeAddress returns how many it wrote, and given
    // the transaction id it must reproduce the vector's bytes exactly.
    const size_t n = EncodeAddress(v.data(), *ep, &m->transactionId());
    EXPECT_EQ(std::vector<uint8_t>(v.begin(), v.begin() + n),
              std::vector<uint8_t>(xma->value.begin(), xma->value.end()));
  }
}

TEST(Rfc5769, LongTermRequest) {
  auto m = Message::Parse(kLongTermRequest);
  ASSERT_TRUE(m) << m.error().Message();
  const auto user = m->Text(attr::Username);
  ASSERT_TRUE(user);
  EXPECT_EQ(*user, "\xe3\x83\x9e\xe3\x83\x88\xe3\x83\xaa\xe3\x83\x83\xe3\x82\xaf\xe3\x82\xb9");
  EXPECT_EQ(m->Text(attr::Realm), "example.org");
  EXPECT_EQ(m->Text(attr::Nonce), "f//499k954d6OL34oL9FSTvy64sA");
  // The long-term key is built from user name, realm and password; changing the case of one
  // password letter makes the check fail.
  EXPECT_TRUE(m->CheckIntegrity(MakeLongTermKey(*user, "example.org", "TheMatrIX")));
  EXPECT_FALSE(m->CheckIntegrity(MakeLongTermKey(*user, "example.org", "TheMatrix")));
}

TEST(Codec, BuiltMessageRoundTrips) {
  std::vector<uint8_t> buf;
  Builder b(buf);
  // Builder appends to buf; integrity and then fingerprint are added last so each covers the
  // attributes before it.
  const TransactionId tid{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const auto key = MakeLongTermKey("user", "realm", "pass");
  b.Start(MessageType(Method::Allocate, Class::Error), tid);
  b.AddErrorCode(437, "Allocation Mismatch");
  b.AddText(attr::Realm, "realm");  // 5 bytes: padded
  const std::array<uint16_t, 3> unknown{0x7777, 0x0042, 0x1234};
  // The unknown-attribute list must come back in the order given, not sorted.
  b.AddUnknownAttributes(unknown);
  // The peer address is XOR-encoded with tid, so the same tid must be passed when decoding it.
  b.AddXorAddress(attr::XorPeerAddress, Endpoint(boost::asio::ip::make_address("::1"), 9), tid);
  b.AddIntegrity(key);
  b.AddFingerprint();

  auto m = Message::Parse(buf);
  ASSERT_TRUE(m) << m.error().Message();
  EXPECT_EQ(m->method(), Method::Allocate);
  EXPECT_EQ(m->cls(), Class::Error);
  EXPECT_EQ(m->transactionId(), tid);
  auto ec = DecodeErrorCode(m->Find(attr::ErrorCode)->value);
  ASSERT_TRUE(ec);
  EXPECT_EQ(ec->code, 437);
  EXPECT_EQ(ec->reason, "Allocation Mismatch");
  EXPECT_EQ(m->Text(attr::Realm), "realm");
  EXPECT_EQ(DecodeUnknownAttributes(m->Find(attr::UnknownAttributes)->value).value(),
            std::vector<uint16_t>(unknown.begin(), unknown.end()));
  EXPECT_EQ(DecodeXorAddress(m->Find(attr::XorPeerAddress)->value, tid).value(),
            Endpoint(boost::asio::ip::make_address("::1"), 9));
  EXPECT_TRUE(m->CheckIntegrity(key));
  EXPECT_FALSE(m->CheckIntegrity(MakeLongTermKey("user", "realm", "other")));
}

TEST(Codec, MessageTypeEncoding) {
  struct Case {
    Method m;
    Class c;
    uint16_t type;
  };
  for (const Case& c : {Case{Method::Binding, Class::Request, 0x0001},
                        Case{Method::Binding, Class::Success, 0x0101},
                        Case{Method::Allocate, Class::Error, 0x0113},
                        Case{Method::Send, Class::Indication, 0x0016},
                        Case{Method::Data, Class::Indication, 0x0017},
                        Case{Method::ChannelBind, Class::Success, 0x0109}}) {
    // Each raw type must both come out of MessageType and parse back into the same method and
    // class, with a bare header as the whole message.
    EXPECT_EQ(MessageType(c.m, c.c), c.type);
    std::vector<uint8_t> buf;
    Builder(buf).Start(c.type, TransactionId{});
    auto m = Message::Parse(buf);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->method(), c.m);
    EXPECT_EQ(m->cls(), c.c);
  }
}

// Takes the vector by value, so each case gets its own changed copy and the shared vectors stay
// intact.
std::vector<uint8_t> Modified(std::vector<uint8_t> v, size_t at, uint8_t value) {
  v[at] = value;
  return v;
}

TEST(Codec, MalformedInputIsAnError) {
  std::vector<uint8_t> overflow = kLongTermRequest;
  overflow[23] = 0x60;  // USERNAME length 0x0060 runs past the message
  std::vector<uint8_t> after_fp = kIPv4Response;  // an attribute after FINGERPRINT
  // The four added bytes are an attribute header with zero length, and byte 3, the low byte of the
  // header's length, grows by 4 to match; only the position after FINGERPRINT is wrong, and the
  // 0x3c length leaves room to add 4 without a carry.
  for (uint8_t b : {0x80, 0x22, 0x00, 0x00}) after_fp.push_back(b);
  after_fp[3] = static_cast<uint8_t>(after_fp[3] + 4);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string_view kind;
  };
  // The sample request's header length is 0x58; 0x57 is not a multiple of 4, 0x5c is four more
  // than the bytes present, and cutting four bytes off the datagram breaks the same match from the
  // other side. Failures are told apart by Kind, not by message text.
  const std::vector<Case> cases = {
      {"empty", {}, kErrTruncated},
      {"truncated header", std::vector<uint8_t>(kSampleRequest.begin(), kSampleRequest.begin() + 19),
       kErrTruncated},
      {"top bits set", Modified(kSampleRequest, 0, 0x40), kErrNotStun},
      {"wrong cookie", Modified(kSampleRequest, 4, 0x22), kErrBadCookie},
      {"length not a multiple of 4", Modified(kSampleRequest, 3, 0x57), kErrBadLength},
      {"length beyond datagram", Modified(kSampleRequest, 3, 0x5c), kErrBadLength},
      {"datagram cut short",
       std::vector<uint8_t>(kSampleRequest.begin(), kSampleRequest.end() - 4), kErrBadLength},
      {"attribute past the end", overflow, kErrAttributeOverflow},
      {"wrong fingerprint", Modified(kSampleRequest, kSampleRequest.size() - 1, 0xd0),
       kErrBadFingerprint},
      {"body changed under fingerprint", Modified(kSampleRequest, 30, 'x'), kErrBadFingerprint},
      {"attribute after fingerprint", after_fp, kErrBadFingerprint},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = Message::Parse(c.bytes);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().Kind(), c.kind);
  }
}

TEST(Codec, BadIntegrityAndUnknownAttributes) {
  // The long-term request has no FINGERPRINT, so a changed byte shows up in the HMAC only.
  const auto key = MakeLongTermKey(
      "\xe3\x83\x9e\xe3\x83\x88\xe3\x83\xaa\xe3\x83\x83\xe3\x82\xaf\xe3\x82\xb9", "example.org",
      "TheMatrIX");
  // Byte 50 lies inside the message body; with no FINGERPRINT, Parse still succeeds and only
  // CheckIntegrity sees the change.
  auto tampered = Modified(kLongTermRequest, 50, 'X');
  auto m = Message::Parse(tampered);
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->CheckIntegrity(key));

  std::vector<uint8_t> buf;
  Builder b(buf);
  b.Start(MessageType(Method::Allocate, Class::Request), TransactionId{});
  b.AddU32(0x7F01, 1);        // unknown, comprehension-required
  b.AddU32(0x8F01, 1);        // unknown, optional
  b.AddU32(attr::Lifetime, 1);  // known
  b.AddU32(0x7F01, 2);        // listed once
  auto u = Message::Parse(buf);
  ASSERT_TRUE(u);
  // UnknownRequired writes the types into out and returns their count; the optional 0x8F01 and the
  // known LIFETIME are left out, and 0x7F01 appears once though sent twice.
  std::array<uint16_t, 8> out;
  ASSERT_EQ(u->UnknownRequired(out), 1u);
  EXPECT_EQ(out[0], 0x7F01);
  EXPECT_FALSE(u->CheckIntegrity(key)) << "no MESSAGE-INTEGRITY at all";
}

TEST(Codec, AttributesAfterIntegrityAreIgnored) {
  std::vector<uint8_t> buf;
  Builder b(buf);
  b.Start(MessageType(Method::Refresh, Class::Request), TransactionId{});
  b.AddIntegrity(MakeLongTermKey("u", "r", "p"));
  b.AddU32(attr::Lifetime, 0);
  auto m = Message::Parse(buf);
  ASSERT_TRUE(m);
  // Attributes placed after MESSAGE-INTEGRITY are not returned by Find.
  EXPECT_EQ(m->Find(attr::Lifetime), nullptr);
}

TEST(Codec, AddressAttributeErrors) {
  const TransactionId tid{};
  struct Case {
    const char* name;
    std::vector<uint8_t> value;
  };
  // Both the XOR and the plain decoder must reject each of these values.
  for (const Case& c : {Case{"short", {0, 1, 0}}, Case{"v4 too long", {0, 1, 0, 1, 1, 2, 3, 4, 5}},
                        Case{"v6 too short", {0, 2, 0, 1, 1, 2, 3, 4}},
                        Case{"unknown family", {0, 3, 0, 1, 1, 2, 3, 4}}}) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(DecodeXorAddress(c.value, tid));
    EXPECT_FALSE(DecodeAddress(c.value));
  }
  // The plain decoder applies no mask: port bytes 0x12 0x34 give 0x1234 and the address bytes are
  // read as they stand.
  auto plain = DecodeAddress(std::vector<uint8_t>{0, 1, 0x12, 0x34, 10, 0, 0, 1});
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, Endpoint(boost::asio::ip::make_address("10.0.0.1"), 0x1234));
}

TEST(ChannelDataFraming, Parse) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool ok;
    size_t len;
  };
  // The length field counts data bytes only, so "with padding" reports 2 despite two trailing
  // zeros; by default channels from 0x4000 to 0x4FFF pass, as the below and above range cases
  // show.
  const std::vector<Case> cases = {
      {"minimal", {0x40, 0x00, 0x00, 0x00}, true, 0},
      {"data", {0x4F, 0xFF, 0x00, 0x02, 'h', 'i'}, true, 2},
      {"with padding", {0x40, 0x01, 0x00, 0x02, 'h', 'i', 0, 0}, true, 2},
      {"short header", {0x40, 0x00, 0x00}, false, 0},
      {"length past end", {0x40, 0x00, 0x00, 0x05, 'h', 'i'}, false, 0},
      {"channel below range", {0x3F, 0xFF, 0x00, 0x00}, false, 0},
      {"channel above range", {0x50, 0x00, 0x00, 0x00}, false, 0},
      {"not ChannelData at all", {0x80, 0x00, 0x00, 0x00}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto cd = ParseChannelData(c.bytes);
    ASSERT_EQ(cd.has_value(), c.ok);
    if (cd) {
      EXPECT_EQ(cd->data.size(), c.len);
    }
  }
  // 0x7FFF passes LooksLikeChannelData but ParseChannelData rejects it unless kMaxLegacyChannel is
  // given as the upper bound.
  const std::vector<uint8_t> legacy{0x7F, 0xFF, 0x00, 0x00};
  EXPECT_TRUE(LooksLikeChannelData(legacy));
  EXPECT_FALSE(ParseChannelData(legacy));
  EXPECT_TRUE(ParseChannelData(legacy, kMaxLegacyChannel));
}

TEST(PeerPolicyTest, ForbiddenRanges) {
  using boost::asio::ip::make_address;
  const auto local = make_address("10.1.2.3");
  const PeerPolicy strict(false, {local}, {3478, 3479});
  const PeerPolicy loopback_ok(true, {local}, {3478, 3479});
  struct Case {
    const char* ip;
    uint16_t port;
    bool strict_ok;
    bool loopback_ok;
  };
  // Loopback, including all of 127/8 and the IPv4-mapped form, passes only under loopback_ok; the
  // listed ports are refused on loopback and on the local address but allowed on other hosts, and
  // the local address passes on other ports. Unspecified, multicast, link-local and broadcast
  // addresses are refused by both.
  const std::vector<Case> cases = {
      {"192.0.2.1", 5000, true, true},
      {"192.0.2.1", 3478, true, true},  // another host's STUN port is fine
      {"127.0.0.1", 5000, false, true},
      {"127.8.9.10", 5000, false, true},
      {"::1", 5000, false, true},
      {"::ffff:127.0.0.1", 5000, false, true},
      {"127.0.0.1", 3479, false, false},  // never our own ports
      {"10.1.2.3", 3478, false, false},
      {"10.1.2.3", 4000, true, true},
      {"0.0.0.0", 5000, false, false},
      {"::", 5000, false, false},
      {"224.0.0.1", 5000, false, false},
      {"ff02::1", 5000, false, false},
      {"169.254.1.1", 5000, false, false},
      {"fe80::1", 5000, false, false},
      {"255.255.255.255", 5000, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ip) + ":" + std::to_string(c.port));
    const Endpoint ep(make_address(c.ip), c.port);
    EXPECT_EQ(strict.AllowedEndpoint(ep), c.strict_ok);
    EXPECT_EQ(loopback_ok.AllowedEndpoint(ep), c.loopback_ok);
  }
}

TEST(Nonce, SelfValidating) {
  using namespace std::chrono_literals;
  // Two makers with the same lifetime still reject each other's nonces, so each holds its own key.
  const NonceMaker maker(60s);
  const NonceMaker other(60s);
  const auto t0 = std::chrono::steady_clock::now();
  const std::string n = maker.Make(t0);
  // Validity is judged against the time passed in: 59 s after Make is accepted, 61 s is past the
  // 60 s lifetime.
  EXPECT_TRUE(maker.Valid(n, t0 + 59s));
  EXPECT_FALSE(maker.Valid(n, t0 + 61s)) << "expired";
  EXPECT_FALSE(other.Valid(n, t0)) << "another server's key";
  std::string tampered = n;
  // Flips one character to '0' or '1', whichever it is not; an empty nonce and one with an extra
  // character are rejected too.
  tampered[3] = tampered[3] == '0' ? '1' : '0';
  EXPECT_FALSE(maker.Valid(tampered, t0));
  EXPECT_FALSE(maker.Valid("", t0));
  EXPECT_FALSE(maker.Valid(n + "0", t0));
}

// Mutated and cut copies of valid messages: parsing and reading them back stays in bounds
// (checked by the sanitizer builds) and never throws.
TEST(Codec, MutatedInputStaysInBounds) {
  // The fixed seed makes the 5000 cases the same on every run; the seed messages rotate over the
  // four vectors.
  std::mt19937 rng(5769);
  const std::vector<const std::vector<uint8_t>*> seeds = {&kSampleRequest, &kIPv4Response,
                                                          &kIPv6Response, &kLongTermRequest};
  for (int i = 0; i < 5000; ++i) {
    std::vector<uint8_t> msg = *seeds[i % seeds.size()];
    // One to four random bytes are overwritten, and a third of the messages are then cut to a
    // random length from zero to full size.
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) msg[rng() % msg.size()] = static_cast<uint8_t>(rng());
    if (rng() % 3 == 0) msg.resize(rng() % (msg.size() + 1));
    // Keep the header's length consistent half of the time so attribute parsing is reached.
    if (msg.size() >= kHeaderSize && rng() % 2 == 0) {
      // Writes the body length into header bytes 2 and 3, most significant first, so Parse passes
      // its length check and reaches the damaged attributes.
      msg[2] = static_cast<uint8_t>((msg.size() - kHeaderSize) >> 8);
      msg[3] = static_cast<uint8_t>(msg.size() - kHeaderSize);
    }
    auto m = Message::Parse(msg);
    (void)ParseChannelData(msg, kMaxLegacyChannel);
    if (!m) continue;
    for (const Attribute& a : m->attributes()) {
      // Each attribute value must be a view inside msg, ending no later than its last byte.
      ASSERT_LE(a.value.data() + a.value.size(), msg.data() + msg.size());
      (void)DecodeXorAddress(a.value, m->transactionId());
      (void)DecodeErrorCode(a.value);
      (void)DecodeUnknownAttributes(a.value);
    }
    (void)m->CheckIntegrity(Bytes(kShortTermPassword));
    // A buffer of four is passed here, half the size used earlier.
    std::array<uint16_t, 4> unknown;
    (void)m->UnknownRequired(unknown);
  }
}

TEST(Crypto, Crc32KnownValue) {
  // The CRC-32 check value of "123456789".
  EXPECT_EQ(Crc32(Bytes("123456789")), 0xCBF43926u);
}

}  // namespace
}  // namespace stun
