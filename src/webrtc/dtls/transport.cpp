/*
 * Runs an OpenSSL DTLS 1.2 session with no socket: incoming datagrams are written into a memory
 * BIO before the handshake is driven, and a custom BIO hands every outgoing record to the listener
 * as one datagram. The verify callback checks the peer's leaf certificate against the configured
 * fingerprint; once the handshake succeeds, Complete exports and splits the SRTP keys. State goes
 * from New to Connecting to Connected and ends in Failed or Closed. TransportAccess recovers the
 * Transport from the SSL app data or BIO data, which the destructor clears.
 */
#include "webrtc/dtls/transport.hpp"

#include <openssl/err.h>
#include <openssl/srtp.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <array>

namespace webrtc::dtls {

// Bridges OpenSSL's C callbacks to the transport's private members.
struct TransportAccess {
  static Transport* FromSsl(SSL* ssl) { return static_cast<Transport*>(SSL_get_app_data(ssl)); }

  // Certificates above depth 0 are accepted as they come; only the leaf is compared with the
  // fingerprint.
  static int Verify(int /*preverified*/, X509_STORE_CTX* store) {
    // Self-signed certificates never verify against a CA; the fingerprint is the check.
    if (X509_STORE_CTX_get_error_depth(store) != 0) return 1;
    auto* ssl = static_cast<SSL*>(
        X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    Transport* self = FromSsl(ssl);
    if (self != nullptr && self->CheckPeer(X509_STORE_CTX_get_current_cert(store))) return 1;
    X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);  // alert bad_certificate
    return 0;
  }

  // OpenSSL passes 0 for the first timer of a flight; without a transport it gets one second.
  static unsigned int Timer(SSL* ssl, unsigned int previousUs) {
    Transport* self = FromSsl(ssl);
    return self == nullptr ? 1000000 : self->NextTimerUs(previousUs);
  }

  // Returning len reports the whole record written, so OpenSSL never retries a partial datagram.
  static int Write(BIO* bio, const char* data, int len) {
    auto* self = static_cast<Transport*>(BIO_get_data(bio));
    if (self == nullptr || len < 0) return -1;
    self->Emit({reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(len)});
    return len;
  }

  // MTU queries report the configured mtu. The overhead answer of 0 leaves that whole value for
  // the record.
  static long Ctrl(BIO* bio, int cmd, long /*num*/, void* /*ptr*/) {
    switch (cmd) {
      case BIO_CTRL_FLUSH:
        return 1;
      case BIO_CTRL_DGRAM_QUERY_MTU:
      case BIO_CTRL_DGRAM_GET_FALLBACK_MTU: {
        auto* self = static_cast<Transport*>(BIO_get_data(bio));
        return self == nullptr ? 0 : self->config_.mtu;
      }
      case BIO_CTRL_DGRAM_GET_MTU_OVERHEAD:  // the agent adds UDP/IP itself
      case BIO_CTRL_WPENDING:
      case BIO_CTRL_PENDING:
        return 0;
      default:
        return 0;
    }
  }

  // Marks the BIO usable at once; Init attaches the transport pointer afterwards.
  static int Create(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
  }
};

namespace {

// Writes each record as one datagram through the transport's listener. Built once,
// read-only afterwards.
const BIO_METHOD* DatagramBioMethod() {
  // Function-local static, so the method table is built once even when transports are created on
  // several threads.
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "ostrel-dtls");
    BIO_meth_set_write(m, TransportAccess::Write);
    BIO_meth_set_ctrl(m, TransportAccess::Ctrl);
    BIO_meth_set_create(m, TransportAccess::Create);
    return m;
  }();
  return method;
}

base::Error SslError(std::string_view what) {
  std::string detail = TakeOpenSslErrors();
  return base::Error(std::string(what) + (detail.empty() ? "" : ": " + detail));
}

// 13 bytes is the DTLS record header. STUN (first byte 0 or 1) and RTP/RTCP (128..191) fall
// outside the range.
bool LooksLikeDtls(std::span<const uint8_t> d) {
  // Content types 20..63 (RFC 7983) plus a full record header.
  return d.size() >= 13 && d[0] >= 20 && d[0] <= 63;
}

}  // namespace

Transport::Transport(Private, TransportConfig config, TransportListener& listener)
    : config_(std::move(config)), listener_(listener) {}

// Callbacks run while ssl_ is being freed then see a null transport and use their fallbacks.
Transport::~Transport() {
  if (ssl_) SSL_set_app_data(ssl_.get(), nullptr);
}

// An empty remote fingerprint is refused because it would match no certificate. The mtu must lie
// in 256..65507.
base::Result<std::unique_ptr<Transport>> Transport::Create(TransportConfig config,
                                                           TransportListener& listener) {
  if (!config.certificate) return base::Fail("dtls transport needs a certificate");
  if (config.remoteFingerprint.Digest().empty()) {
    return base::Fail("dtls transport needs the peer's fingerprint");
  }
  if (config.mtu < 256 || config.mtu > 65507) return base::Fail("dtls mtu out of range");
  auto t = std::make_unique<Transport>(Private{}, std::move(config), listener);
  if (auto st = t->Init(); !st) return std::unexpected(st.error());
  return t;
}

// Context first: pin DTLS 1.2, load the key pair, offer the SRTP profiles and install the verify
// callback. Then the session and its BIOs.
base::Status Transport::Init() {
  ERR_clear_error();
  ctx_.reset(SSL_CTX_new(DTLS_method()));
  if (!ctx_) return std::unexpected(SslError("failed to create DTLS context"));
  SSL_CTX* ctx = ctx_.get();
  bool ok = SSL_CTX_set_min_proto_version(ctx, DTLS1_2_VERSION) == 1 &&
            SSL_CTX_set_max_proto_version(ctx, DTLS1_2_VERSION) == 1 &&
            SSL_CTX_use_certificate(ctx, config_.certificate->Cert()) == 1 &&
            SSL_CTX_use_PrivateKey(ctx, config_.certificate->Key()) == 1 &&
            SSL_CTX_check_private_key(ctx) == 1;
  if (!ok) return std::unexpected(SslError("failed to load DTLS certificate"));
  // Unlike most OpenSSL calls this one returns 0 on success.
  if (SSL_CTX_set_tlsext_use_srtp(ctx, config_.srtpProfiles.c_str()) != 0) {
    return std::unexpected(SslError("invalid SRTP profiles \"" + config_.srtpProfiles + "\""));
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                     TransportAccess::Verify);
  // Keys are taken once, after the first handshake; a renegotiation would go unnoticed.
  SSL_CTX_set_options(ctx, SSL_OP_NO_QUERY_MTU | SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION);

  ssl_.reset(SSL_new(ctx));
  if (!ssl_) return std::unexpected(SslError("failed to create DTLS session"));
  SSL* ssl = ssl_.get();
  SSL_set_app_data(ssl, this);
  rbio_ = BIO_new(BIO_s_mem());
  BIO* wbio = BIO_new(DatagramBioMethod());
  // If either BIO failed, both are freed here, because the session takes ownership of them only at
  // SSL_set_bio.
  if (rbio_ == nullptr || wbio == nullptr) {
    BIO_free(rbio_);
    BIO_free(wbio);
    rbio_ = nullptr;
    return std::unexpected(SslError("failed to create DTLS BIOs"));
  }
  BIO_set_mem_eof_return(rbio_, -1);  // empty means "wait for more", not EOF
  // Lets Write and Ctrl reach this transport through the BIO.
  BIO_set_data(wbio, this);
  SSL_set_bio(ssl, rbio_, wbio);
  SSL_set_mtu(ssl, config_.mtu);
  DTLS_set_timer_cb(ssl, TransportAccess::Timer);
  if (config_.role == Role::Client) {
    SSL_set_connect_state(ssl);
  } else {
    SSL_set_accept_state(ssl);
  }
  return {};
}

// With initialRetransmit 1000 ms the timers run 1,000,000, 2,000,000, 4,000,000 µs and so on,
// capped at 60,000,000; the first value is clamped to between 1 ms and 60 s.
unsigned int Transport::NextTimerUs(unsigned int previousUs) const {
  constexpr unsigned int kMaxUs = 60'000'000;
  if (previousUs == 0) {
    const auto initial = std::chrono::duration_cast<std::chrono::microseconds>(
        config_.initialRetransmit);
    return static_cast<unsigned int>(std::clamp<long long>(initial.count(), 1000, kMaxUs));
  }
  return std::min(previousUs * 2, kMaxUs);
}

// Does nothing once started or finished. For the client, Drive sends the first flight; for the
// server, the handshake returns WANT_READ and waits.
void Transport::Start() {
  if (state_ != State::New) return;
  state_ = State::Connecting;
  Drive();
}

void Transport::HandleDatagram(std::span<const uint8_t> datagram) {
  if (state_ == State::Failed || state_ == State::Closed) return;
  if (!LooksLikeDtls(datagram)) {
    ++ignored_;
    return;
  }
  // The first DTLS datagram also starts the transport when Start was not called.
  if (state_ == State::New) state_ = State::Connecting;
  if (BIO_write(rbio_, datagram.data(), static_cast<int>(datagram.size())) <= 0) {
    ++ignored_;
    return;
  }
  // After the handshake, records go through SSL_read instead of the handshake.
  if (state_ == State::Connecting) {
    Drive();
  } else {
    ReadAfterHandshake();
  }
}

// WANT_READ or WANT_WRITE only means the peer has not answered yet. A stored fingerprint error is
// reported ahead of OpenSSL's generic queue because it names the mismatch.
void Transport::Drive() {
  ERR_clear_error();
  const int ret = SSL_do_handshake(ssl_.get());
  if (ret == 1) {
    Complete();
    return;
  }
  const int err = SSL_get_error(ssl_.get(), ret);
  if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) return;
  if (peerError_) {
    ERR_clear_error();
    Fail(std::move(*peerError_));
    return;
  }
  Fail(SslError("dtls handshake failed"));
}

// Requires that CheckPeer accepted a certificate and that the session holds one.
void Transport::Complete() {
  if (!peerVerified_ || SSL_get0_peer_certificate(ssl_.get()) == nullptr) {
    Fail(base::Error("dtls peer presented no verified certificate"));
    return;
  }
  const SRTP_PROTECTION_PROFILE* selected = SSL_get_selected_srtp_profile(ssl_.get());
  if (selected == nullptr) {
    Fail(base::Error("dtls peer negotiated no SRTP profile"));
    return;
  }
  SrtpProfile profile;
  if (selected->id == SRTP_AEAD_AES_128_GCM) {
    profile = SrtpProfile::AeadAes128Gcm;
  } else if (selected->id == SRTP_AES128_CM_SHA1_80) {
    profile = SrtpProfile::Aes128CmSha1_80;
  } else {
    Fail(base::Error(std::string("unsupported SRTP profile ") + selected->name));
    return;
  }
  // 64 bytes covers the largest need, 60 for CM-SHA1-80. The whole buffer is wiped after the split
  // has copied the keys.
  std::array<uint8_t, 64> material{};
  const size_t len = 2 * (MasterKeyLength(profile) + MasterSaltLength(profile));
  static constexpr char kLabel[] = "EXTRACTOR-dtls_srtp";
  if (SSL_export_keying_material(ssl_.get(), material.data(), len, kLabel, sizeof(kLabel) - 1,
                                 nullptr, 0, 0) != 1) {
    Fail(SslError("failed to export SRTP keying material"));
    return;
  }
  auto keys = SplitKeyingMaterial(profile, config_.role, std::span(material.data(), len));
  OPENSSL_cleanse(material.data(), material.size());
  if (!keys) {
    Fail(keys.error());
    return;
  }
  // The state changes before the callback because the listener may close or destroy the transport
  // inside it.
  state_ = State::Connected;
  listener_.OnDtlsConnected(*keys);
}

// Reads until OpenSSL wants more input. A close_notify from the peer moves to Closed; any other
// error fails the transport.
void Transport::ReadAfterHandshake() {
  // Handles alerts and the peer's retransmitted last flight; application data is dropped.
  std::array<uint8_t, 2048> scratch;
  for (;;) {
    ERR_clear_error();
    const int n = SSL_read(ssl_.get(), scratch.data(), static_cast<int>(scratch.size()));
    if (n > 0) continue;
    const int err = SSL_get_error(ssl_.get(), n);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) return;
    if (err == SSL_ERROR_ZERO_RETURN) {
      state_ = State::Closed;
      listener_.OnDtlsClosed();
      return;
    }
    Fail(SslError("dtls connection failed"));
    return;
  }
}

// DTLSv1_get_timeout returns 1 only while a retransmit timer runs. Microseconds are truncated, so
// 1 s 999 µs gives 1000 ms.
std::optional<std::chrono::milliseconds> Transport::NextTimeout() const {
  if (state_ != State::Connecting && state_ != State::Connected) return std::nullopt;
  timeval tv{};
  if (DTLSv1_get_timeout(ssl_.get(), &tv) != 1) return std::nullopt;
  return std::chrono::milliseconds(static_cast<long long>(tv.tv_sec) * 1000 + tv.tv_usec / 1000);
}

void Transport::HandleTimeout() {
  if (state_ != State::Connecting && state_ != State::Connected) return;
  ERR_clear_error();
  // A negative result means the retries are used up or the retransmit failed.
  if (DTLSv1_handle_timeout(ssl_.get()) < 0) {
    Fail(SslError("dtls handshake timed out"));
  }
}

// close_notify goes out only when connected. A failed transport stays Failed, so GetError still
// reports why, and no listener event follows.
void Transport::Close() {
  if (state_ == State::Connected) {
    ERR_clear_error();
    SSL_shutdown(ssl_.get());
    ERR_clear_error();
  }
  if (state_ != State::Failed) state_ = State::Closed;
}

void Transport::Fail(base::Error error) {
  state_ = State::Failed;
  // Stored before the callback so GetError already answers inside OnDtlsFailed.
  error_ = error;
  listener_.OnDtlsFailed(error);
}

// Hashes the certificate with the peer's chosen algorithm so both fingerprints compare like for
// like. A mismatch is kept in peerError_ for Drive to report.
bool Transport::CheckPeer(X509* cert) {
  auto actual = FingerprintOf(cert, config_.remoteFingerprint.Algorithm());
  if (!actual) {
    peerError_ = actual.error();
    return false;
  }
  if (!(*actual == config_.remoteFingerprint)) {
    peerError_ = base::Error("dtls peer certificate fingerprint " + actual->ToString() +
                             " does not match " + config_.remoteFingerprint.ToString());
    return false;
  }
  peerVerified_ = true;
  return true;
}

}  // namespace webrtc::dtls
