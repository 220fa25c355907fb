#pragma once
// A DTLS 1.2 endpoint for DTLS-SRTP. It owns no socket: datagrams come in through
// HandleDatagram and go out through the listener, one record per datagram. Not thread-safe:
// the owner (a connection's worker) makes every call on one thread.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/error.hpp"
#include "webrtc/dtls/certificate.hpp"
#include "webrtc/dtls/fingerprint.hpp"
#include "webrtc/dtls/openssl_ptr.hpp"
#include "webrtc/dtls/srtp_keys.hpp"

namespace webrtc::dtls {

enum class State { New, Connecting, Connected, Failed, Closed };

// Called on the owner's thread from inside Transport calls. OnDtlsSend must not call back into
// the transport; the other events come last in a call, so they may close or destroy it.
class TransportListener {
 public:
  virtual ~TransportListener() = default;
  virtual void OnDtlsSend(std::span<const uint8_t> datagram) = 0;
  virtual void OnDtlsConnected(const SrtpKeys& keys) = 0;
  virtual void OnDtlsFailed(const base::Error& error) = 0;
  virtual void OnDtlsClosed() = 0;  // the peer sent close_notify
};

struct TransportConfig {
  Role role = Role::Server;
  std::shared_ptr<const Certificate> certificate;
  Fingerprint remoteFingerprint;  // from the peer's a=fingerprint
  std::string srtpProfiles = std::string(kDefaultSrtpProfiles);
  int mtu = 1200;  // largest datagram handed to OnDtlsSend
  std::chrono::milliseconds initialRetransmit{1000};  // doubles per retry, capped at 60 s
};

class Transport {
  struct Private {};

 public:
  static base::Result<std::unique_ptr<Transport>> Create(TransportConfig config,
                                                         TransportListener& listener);
  Transport(Private, TransportConfig config, TransportListener& listener);
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // The client sends its first flight; the server starts waiting. A datagram that arrives
  // first starts the transport too.
  void Start();
  // Datagrams whose first byte is not a DTLS content type (20..63) are ignored and counted.
  void HandleDatagram(std::span<const uint8_t> datagram);
  // Time until HandleTimeout should run, while a flight awaits its answer.
  std::optional<std::chrono::milliseconds> NextTimeout() const;
  // Retransmits the last flight if its timer has expired; fails after too many tries.
  void HandleTimeout();
  // Sends close_notify when connected. No event follows.
  void Close();

  State GetState() const { return state_; }
  const std::optional<base::Error>& GetError() const { return error_; }
  uint64_t IgnoredDatagrams() const { return ignored_; }

 private:
  friend struct TransportAccess;

  base::Status Init();
  void Drive();
  void ReadAfterHandshake();
  void Complete();
  void Fail(base::Error error);
  bool CheckPeer(X509* cert);
  unsigned int NextTimerUs(unsigned int previousUs) const;
  void Emit(std::span<const uint8_t> datagram) { listener_.OnDtlsSend(datagram); }

  TransportConfig config_;
  TransportListener& listener_;
  SslCtxPtr ctx_;
  SslPtr ssl_;
  BIO* rbio_ = nullptr;  // owned by ssl_
  State state_ = State::New;
  std::optional<base::Error> error_;
  std::optional<base::Error> peerError_;  // set while verifying, reported when the handshake stops
  bool peerVerified_ = false;
  uint64_t ignored_ = 0;
};

}  // namespace webrtc::dtls
