/*
 * Runs pairs of DTLS Transport objects through handshakes entirely in memory. Each transport
 * reports outgoing datagrams, keys, failures and closure to a Recorder. Pair gives the client and
 * the server each other's certificate fingerprints, and Pump carries the recorded datagrams across
 * until both sides fall silent. Calling Start on the client begins the exchange. The tests then
 * check states, the SRTP keys both sides derived and the sizes of the datagrams sent.
 */
#include "webrtc/dtls/transport.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <random>
#include <thread>
#include <vector>

namespace webrtc::dtls {
namespace {

using Datagram = std::vector<uint8_t>;

// Records what one transport emits.
struct Recorder : TransportListener {
  // Datagrams wait here, in the order they were emitted, until Pump hands them to the peer.
  std::deque<Datagram> outbox;
  size_t largest = 0;
  std::optional<SrtpKeys> keys;
  std::optional<base::Error> failure;
  bool closed = false;

  void OnDtlsSend(std::span<const uint8_t> d) override {
    largest = std::max(largest, d.size());
    outbox.emplace_back(d.begin(), d.end());
  }
  void OnDtlsConnected(const SrtpKeys& k) override { keys = k; }
  void OnDtlsFailed(const base::Error& e) override { failure = e; }
  void OnDtlsClosed() override { closed = true; }
};

// Each call makes a fresh certificate, so a test can build a fingerprint that matches neither
// side.
std::shared_ptr<const Certificate> NewCertificate() {
  auto cert = Certificate::Generate();
  EXPECT_TRUE(cert);
  return *cert;
}

// A client and a server joined back to back in memory.
struct Pair {
  std::shared_ptr<const Certificate> clientCert = NewCertificate();
  std::shared_ptr<const Certificate> serverCert = NewCertificate();
  Recorder clientEvents, serverEvents;
  std::unique_ptr<Transport> client, server;

  // An empty digest means the caller left remoteFingerprint unset, so that side is given the
  // peer's real fingerprint. A test that sets one keeps it and so forces a mismatch.
  void Make(TransportConfig clientConfig = {}, TransportConfig serverConfig = {}) {
    clientConfig.role = Role::Client;
    clientConfig.certificate = clientCert;
    if (clientConfig.remoteFingerprint.Digest().empty()) {
      clientConfig.remoteFingerprint = serverCert->GetFingerprint();
    }
    serverConfig.role = Role::Server;
    serverConfig.certificate = serverCert;
    if (serverConfig.remoteFingerprint.Digest().empty()) {
      serverConfig.remoteFingerprint = clientCert->GetFingerprint();
    }
    auto c = Transport::Create(std::move(clientConfig), clientEvents);
    auto s = Transport::Create(std::move(serverConfig), serverEvents);
    ASSERT_TRUE(c) << c.error().Message();
    ASSERT_TRUE(s) << s.error().Message();
    client = std::move(*c);
    server = std::move(*s);
  }

  // Delivers queued datagrams both ways until both queues are empty; `drop` may discard one.
  void Pump(const std::function<bool(Role from, const Datagram&)>& drop = nullptr) {
    // Each round delivers everything queued so far; replies made during a round go out in the next
    // one. Fifty rounds without both queues emptying counts as a handshake that never settled.
    for (int round = 0; round < 50; ++round) {
      if (clientEvents.outbox.empty() && serverEvents.outbox.empty()) return;
      Move(clientEvents, *server, Role::Client, drop);
      Move(serverEvents, *client, Role::Server, drop);
    }
    FAIL() << "handshake did not settle";
  }

  static void Move(Recorder& from, Transport& to, Role role,
                   const std::function<bool(Role, const Datagram&)>& drop) {
    // Taking the whole queue empties the sender's outbox, so each datagram is delivered once. The
    // receiver's replies go to its own recorder for a later Move.
    std::deque<Datagram> batch;
    batch.swap(from.outbox);
    for (const Datagram& d : batch) {
      // A drop callback that returns true discards the datagram as if it were lost on the wire;
      // role names the sender.
      if (drop && drop(role, d)) continue;
      to.HandleDatagram(d);
    }
  }
};

// Server-chosen fingerprints of the profiles: only the client's offer varies.
struct ProfileCase {
  const char* clientProfiles;
  SrtpProfile expected;
  size_t saltLength;
};

class HandshakeTest : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(HandshakeTest, BothSidesConnectWithMirroredKeys) {
  Pair p;
  TransportConfig clientConfig;
  // Only the client's offer is set and the server keeps its default list, so the profile that gets
  // chosen shows the server's preference.
  clientConfig.srtpProfiles = GetParam().clientProfiles;
  p.Make(std::move(clientConfig));
  p.client->Start();
  // Starting the server as well must not disturb a handshake the client drives; the other tests
  // start only the client.
  p.server->Start();
  p.Pump();

  ASSERT_EQ(p.client->GetState(), State::Connected)
      << (p.clientEvents.failure ? p.clientEvents.failure->Message() : "");
  ASSERT_EQ(p.server->GetState(), State::Connected);
  const SrtpKeys& c = *p.clientEvents.keys;
  const SrtpKeys& s = *p.serverEvents.keys;
  EXPECT_EQ(c.profile, GetParam().expected);
  EXPECT_EQ(s.profile, GetParam().expected);
  EXPECT_EQ(c.localKey.size(), 16u);
  EXPECT_EQ(c.localSalt.size(), GetParam().saltLength);
  // Each side's local key and salt must equal the other side's remote ones, and the two directions
  // must use different keys.
  EXPECT_EQ(c.localKey, s.remoteKey);
  EXPECT_EQ(c.localSalt, s.remoteSalt);
  EXPECT_EQ(c.remoteKey, s.localKey);
  EXPECT_EQ(c.remoteSalt, s.localSalt);
  EXPECT_NE(c.localKey, c.remoteKey);
  // With default settings, no datagram from either side exceeds 1200 bytes.
  EXPECT_LE(p.clientEvents.largest, 1200u);
  EXPECT_LE(p.serverEvents.largest, 1200u);
}

// In the first case the client prefers GCM and gets it. The last case offers only AES-CM, whose
// salt is 14 bytes instead of GCM's 12.
INSTANTIATE_TEST_SUITE_P(
    Profiles, HandshakeTest,
    ::testing::Values(
        ProfileCase{"SRTP_AEAD_AES_128_GCM:SRTP_AES128_CM_SHA1_80", SrtpProfile::AeadAes128Gcm, 12},
        // The server's preference wins over the client's order.
        ProfileCase{"SRTP_AES128_CM_SHA1_80:SRTP_AEAD_AES_128_GCM", SrtpProfile::AeadAes128Gcm, 12},
        ProfileCase{"SRTP_AES128_CM_SHA1_80", SrtpProfile::Aes128CmSha1_80, 14}));

TEST(TransportTest, SmallMtuSplitsFlightsIntoDatagramsThatStillHandshake) {
  Pair p;
  TransportConfig clientConfig, serverConfig;
  // Both ends must fit every datagram into 300 bytes, which forces the handshake flights to be
  // split.
  clientConfig.mtu = 300;
  serverConfig.mtu = 300;
  p.Make(std::move(clientConfig), std::move(serverConfig));
  p.client->Start();
  p.Pump();
  EXPECT_EQ(p.client->GetState(), State::Connected);
  EXPECT_EQ(p.server->GetState(), State::Connected);
  EXPECT_LE(p.clientEvents.largest, 300u);
  EXPECT_LE(p.serverEvents.largest, 300u);

  // The same handshake at the default MTU carries a record larger than that.
  Pair q;
  q.Make();
  q.client->Start();
  q.Pump();
  EXPECT_GT(std::max(q.clientEvents.largest, q.serverEvents.largest), 300u);
}

TEST(TransportTest, ServerRejectsClientWhoseFingerprintDiffers) {
  Pair p;
  TransportConfig serverConfig;
  serverConfig.remoteFingerprint = NewCertificate()->GetFingerprint();  // someone else's
  p.Make({}, std::move(serverConfig));
  p.client->Start();
  p.Pump();
  // The server finds the mismatch on the client's certificate, and the error text says so.
  EXPECT_EQ(p.server->GetState(), State::Failed);
  ASSERT_TRUE(p.serverEvents.failure);
  EXPECT_NE(p.serverEvents.failure->Message().find("does not match"), std::string::npos)
      << p.serverEvents.failure->Message();
  EXPECT_FALSE(p.serverEvents.keys);
  // The alert reaches the client, which fails too and never gets keys.
  EXPECT_EQ(p.client->GetState(), State::Failed);
  EXPECT_FALSE(p.clientEvents.keys);
}

TEST(TransportTest, ClientRejectsServerWhoseFingerprintDiffers) {
  Pair p;
  TransportConfig clientConfig;
  // The client expects some other server certificate, so it fails on the server's certificate and
  // neither side gets keys.
  clientConfig.remoteFingerprint = NewCertificate()->GetFingerprint();
  p.Make(std::move(clientConfig));
  p.client->Start();
  p.Pump();
  EXPECT_EQ(p.client->GetState(), State::Failed);
  ASSERT_TRUE(p.clientEvents.failure);
  EXPECT_NE(p.clientEvents.failure->Message().find("does not match"), std::string::npos);
  EXPECT_FALSE(p.clientEvents.keys);
  EXPECT_FALSE(p.serverEvents.keys);
}

TEST(TransportTest, LostFlightIsRetransmittedWhenTheTimerFires) {
  Pair p;
  TransportConfig clientConfig;
  clientConfig.initialRetransmit = std::chrono::milliseconds(20);
  p.Make(std::move(clientConfig));
  p.client->Start();
  ASSERT_FALSE(p.clientEvents.outbox.empty());
  p.clientEvents.outbox.clear();  // the ClientHello is lost

  // The first retransmission must fall due within the configured 20 ms.
  auto timeout = p.client->NextTimeout();
  ASSERT_TRUE(timeout);
  EXPECT_LE(*timeout, std::chrono::milliseconds(20));
  p.client->HandleTimeout();  // too early: nothing is resent
  EXPECT_TRUE(p.clientEvents.outbox.empty());

  // Sleep until the reported deadline, or 1 ms if no timer is armed, then fire the timer. This
  // repeats up to 100 times until the ClientHello goes out again.
  for (int i = 0; i < 100 && p.clientEvents.outbox.empty(); ++i) {
    std::this_thread::sleep_for(p.client->NextTimeout().value_or(std::chrono::milliseconds(1)));
    p.client->HandleTimeout();
  }
  ASSERT_FALSE(p.clientEvents.outbox.empty());
  p.Pump();
  EXPECT_EQ(p.client->GetState(), State::Connected);
  EXPECT_EQ(p.server->GetState(), State::Connected);
}

TEST(TransportTest, GarbageIsIgnoredAndTheHandshakeStillCompletes) {
  Pair p;
  p.Make();
  // Six inputs, from empty to oversized. At least four must be counted as ignored, and none may
  // fail the server before any handshake.
  const std::vector<Datagram> junk = {
      {},
      {0x00, 0x01, 0x00, 0x00},             // STUN-looking
      {0x80, 0x60, 0x00, 0x01, 0, 0, 0, 0},  // RTP-looking
      {22, 0xfe, 0xfd},                      // truncated record header
      Datagram(40, 22),                      // handshake type, nonsense body
      Datagram(1300, 23),                    // application data before any handshake
  };
  for (const Datagram& d : junk) p.server->HandleDatagram(d);
  EXPECT_NE(p.server->GetState(), State::Failed);
  EXPECT_GE(p.server->IgnoredDatagrams(), 4u);

  p.client->Start();
  p.Pump();
  // The same junk sent after the handshake must leave the connected client as it is.
  for (const Datagram& d : junk) p.client->HandleDatagram(d);
  EXPECT_EQ(p.client->GetState(), State::Connected);
  EXPECT_EQ(p.server->GetState(), State::Connected);
}

TEST(TransportTest, RandomRecordsBeforeAndAfterTheHandshakeDoNotBreakIt) {
  Pair p;
  p.Make();
  // The fixed seed gives the same random records in every run.
  std::mt19937 rng(7);
  auto junk = [&] {
    // Each record is at least 13 bytes, a full DTLS record header, and at most 312. The header
    // bytes carry DTLS 1.2 and a valid content type, while the epoch, sequence number, length and
    // body are random.
    Datagram d(13 + rng() % 300);
    for (auto& b : d) b = static_cast<uint8_t>(rng());
    d[0] = static_cast<uint8_t>(20 + rng() % 4);  // a real content type
    d[1] = 0xfe;                                   // DTLS 1.2 version
    d[2] = 0xfd;
    return d;
  };
  for (int i = 0; i < 300; ++i) p.server->HandleDatagram(junk());
  // GetError is only read when the assertion fails, to show why it failed.
  ASSERT_NE(p.server->GetState(), State::Failed) << p.server->GetError()->Message();
  p.client->Start();
  p.Pump();
  for (int i = 0; i < 300; ++i) {
    p.client->HandleDatagram(junk());
    p.server->HandleDatagram(junk());
  }
  EXPECT_EQ(p.client->GetState(), State::Connected);
  EXPECT_EQ(p.server->GetState(), State::Connected);
}

TEST(TransportTest, CloseNotifyReachesThePeer) {
  Pair p;
  p.Make();
  p.client->Start();
  p.Pump();
  ASSERT_EQ(p.server->GetState(), State::Connected);
  // Close moves the client to Closed at once. The close_notify it emits then reaches the server
  // through Pump.
  p.client->Close();
  EXPECT_EQ(p.client->GetState(), State::Closed);
  p.Pump();
  EXPECT_TRUE(p.serverEvents.closed);
  EXPECT_EQ(p.server->GetState(), State::Closed);
}

TEST(TransportTest, RejectsBadConfiguration) {
  Recorder r;
  // Three configurations, each lacking one thing: no certificate, no remote fingerprint, or an
  // unknown SRTP profile name.
  TransportConfig noCert;
  EXPECT_FALSE(Transport::Create(noCert, r));
  TransportConfig badProfiles;
  badProfiles.certificate = NewCertificate();
  badProfiles.remoteFingerprint = badProfiles.certificate->GetFingerprint();
  // This copy is taken before the profile list is spoiled, so the only thing it lacks is the
  // fingerprint.
  TransportConfig noFingerprint = badProfiles;
  noFingerprint.remoteFingerprint = {};
  EXPECT_FALSE(Transport::Create(noFingerprint, r));
  badProfiles.srtpProfiles = "SRTP_NOT_A_PROFILE";
  EXPECT_FALSE(Transport::Create(badProfiles, r));
}

}  // namespace
}  // namespace webrtc::dtls
