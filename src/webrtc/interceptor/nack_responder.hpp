#pragma once
// Answers a peer's generic NACKs: keeps the most recent packets of each outgoing stream that
// negotiated "nack", as they left (after SSRC/sequence rewriting and transport-wide
// stamping), and resends the ones asked for.
//
// Resending the exact bytes that went out matters: the connection protects the copy again
// under the same SSRC and sequence number, and identical plaintext gives identical SRTP
// output, so no keystream is reused on different data.
#include <cstdint>
#include <memory>
#include <vector>

#include "webrtc/interceptor/interceptor.hpp"

namespace webrtc::interceptor {

struct NackResponderSettings {
  size_t size = 1024;  // packets kept per stream; a power of two
  // A packet is not resent again sooner than this, so a burst of NACKs for the same loss
  // (the peer asks again before the first copy arrived) costs one resend.
  Duration minResendInterval = std::chrono::milliseconds(20);
  unsigned maxResendsPerPacket = 10;
};

struct NackResponderCounters {
  uint64_t nacksReceived = 0;
  uint64_t requested = 0;      // sequence numbers named
  uint64_t resent = 0;
  uint64_t unknownStream = 0;  // NACKs for an SSRC this side does not send with "nack"
  uint64_t notFound = 0;       // never sent, or already overwritten
  uint64_t throttled = 0;      // asked again too soon, or too often
  uint64_t tooLarge = 0;       // packets bigger than a slot; not recorded
};

class NackResponder final : public Interceptor {
 public:
  NackResponder(const ChainContext& context, NackResponderSettings settings);
  ~NackResponder() override;

  void BindLocalStream(const StreamInfo& info, Time now) override;
  void UnbindLocalStream(uint32_t ssrc) override;
  void OnOutgoingRTP(OutgoingRTP& packet, Time now) override;
  void OnIncomingRTCP(const CompoundRTCP& rtcp, Time now) override;

  const NackResponderCounters& Counters() const { return counters_; }

 private:
  struct Stream;
  Stream* Find(uint32_t ssrc);
  void Resend(Stream& stream, uint16_t seq, Time now);

  OutputListener* output_;
  NackResponderSettings settings_;
  std::vector<std::unique_ptr<Stream>> streams_;
  NackResponderCounters counters_;
};

}  // namespace webrtc::interceptor
