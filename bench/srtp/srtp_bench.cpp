// Per-packet cost of SRTP protect and unprotect on 1200-byte RTP packets, ours (OpenSSL
// EVP) against libsrtp2 as packaged here, both profiles, in one run. Prints ns/packet and
// the ratio. Times are this thread's CPU time, so a busy machine stretches them less than
// wall time would. Every loop is bounded by a packet count.
//
//   bench_srtp [rounds]   (default 50 rounds of 2000 packets per measurement)
#include <srtp2/srtp.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "webrtc/rtp/packet.hpp"
#include "webrtc/srtp/context.hpp"

namespace {

using webrtc::srtp::Context;
using webrtc::srtp::Profile;

// CPU time of the calling thread.
struct Clock {
  using duration = std::chrono::nanoseconds;
  static std::chrono::nanoseconds now() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
  }
};

constexpr size_t kPacketSize = 1200;
constexpr size_t kBatch = 2000;
constexpr size_t kSlot = kPacketSize + 64;
constexpr uint32_t kSsrc = 0x5eed;

const uint8_t kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const uint8_t kSalt[14] = {21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34};

// kBatch plain 1200-byte packets with consecutive sequence numbers, each in a slot with
// room for the tag.
struct Batch {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(kBatch * kSlot);
  std::vector<size_t> sizes = std::vector<size_t>(kBatch);
  uint8_t* Slot(size_t i) { return bytes.data() + i * kSlot; }
};

void FillPlain(Batch& b, uint16_t first_seq) {
  std::vector<uint8_t> payload(kPacketSize - webrtc::rtp::kFixedHeaderSize - 8);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(i);
  for (size_t i = 0; i < kBatch; ++i) {
    webrtc::rtp::Packet p;
    p.SetPayloadType(96);
    p.SetSsrc(kSsrc);
    p.SetSequenceNumber(uint16_t(first_seq + i));
    p.SetTimestamp(uint32_t(i * 3000));
    p.SetTransportSequenceNumber(3, uint16_t(first_seq + i));
    p.SetPayload(payload);
    b.sizes[i] = p.Serialize({b.Slot(i), kSlot});
  }
}

struct SrtpDealloc {
  void operator()(srtp_ctx_t* s) const { srtp_dealloc(s); }
};
using LibSession = std::unique_ptr<srtp_ctx_t, SrtpDealloc>;

LibSession MakeLib(Profile p, bool outbound) {
  srtp_policy_t policy{};
  if (p == Profile::AeadAes128Gcm) {
    srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy.rtp);
    srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy.rtcp);
  } else {
    srtp_crypto_policy_set_rtp_default(&policy.rtp);
    srtp_crypto_policy_set_rtcp_default(&policy.rtcp);
  }
  uint8_t key[30];
  std::memcpy(key, kKey, 16);
  std::memcpy(key + 16, kSalt, 14);
  policy.key = key;
  policy.ssrc.type = outbound ? ssrc_any_outbound : ssrc_any_inbound;
  policy.window_size = 1024;
  srtp_t s = nullptr;
  if (srtp_create(&s, &policy) != srtp_err_status_ok) {
    std::fprintf(stderr, "srtp_create failed\n");
    std::exit(1);
  }
  return LibSession(s);
}

Context MakeOurs(Profile p) {
  auto c = Context::Create(p, {kKey, 16}, {kSalt, webrtc::srtp::SaltLength(p)});
  if (!c) {
    std::fprintf(stderr, "%s\n", c.error().Message().c_str());
    std::exit(1);
  }
  return std::move(*c);
}

// A transform applied to every packet of a batch in place: returns the new size, 0 on error.
using Transform = std::function<size_t(uint8_t*, size_t)>;

struct Side {
  std::function<Transform()> protector;    // a fresh sender
  std::function<Transform()> unprotector;  // a fresh receiver
};

struct Figures {
  double protect_ns;
  double unprotect_ns;
};

Figures Measure(const Side& side, int rounds) {
  Batch plain, work;
  Clock::duration protect{}, unprotect{};
  uint16_t seq = 60000;  // the run crosses sequence wraps
  for (int r = 0; r < rounds; ++r, seq = uint16_t(seq + kBatch)) {
    FillPlain(plain, seq);
    work = plain;
    // A fresh pair per round, so every round unprotects from a clean replay window.
    Transform tx = side.protector();
    Transform rx = side.unprotector();
    auto t0 = Clock::now();
    for (size_t i = 0; i < kBatch; ++i) work.sizes[i] = tx(work.Slot(i), work.sizes[i]);
    auto t1 = Clock::now();
    for (size_t i = 0; i < kBatch; ++i) work.sizes[i] = rx(work.Slot(i), work.sizes[i]);
    auto t2 = Clock::now();
    protect += t1 - t0;
    unprotect += t2 - t1;
    for (size_t i = 0; i < kBatch; ++i) {
      if (work.sizes[i] != plain.sizes[i] || std::memcmp(work.Slot(i), plain.Slot(i), plain.sizes[i]) != 0) {
        std::fprintf(stderr, "round trip mismatch at packet %zu\n", i);
        std::exit(1);
      }
    }
  }
  const double n = double(rounds) * kBatch;
  return {std::chrono::duration<double, std::nano>(protect).count() / n,
          std::chrono::duration<double, std::nano>(unprotect).count() / n};
}

Side Ours(Profile p) {
  auto make = [p](bool protect) -> Transform {
    auto ctx = std::make_shared<Context>(MakeOurs(p));
    if (protect) {
      return [ctx](uint8_t* d, size_t n) { return ctx->ProtectRTP({d, kSlot}, n).value_or(0); };
    }
    return [ctx](uint8_t* d, size_t n) { return ctx->UnprotectRTP({d, n}).value_or(0); };
  };
  return {[make] { return make(true); }, [make] { return make(false); }};
}

Side Lib(Profile p) {
  auto make = [p](bool protect) -> Transform {
    std::shared_ptr<srtp_ctx_t> s(MakeLib(p, protect).release(), SrtpDealloc{});
    if (protect) {
      return [s](uint8_t* d, size_t n) {
        int len = int(n);
        return srtp_protect(s.get(), d, &len) == srtp_err_status_ok ? size_t(len) : 0;
      };
    }
    return [s](uint8_t* d, size_t n) {
      int len = int(n);
      return srtp_unprotect(s.get(), d, &len) == srtp_err_status_ok ? size_t(len) : 0;
    };
  };
  return {[make] { return make(true); }, [make] { return make(false); }};
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  if (srtp_init() != srtp_err_status_ok) return 1;
  std::printf("SRTP per %zu-byte RTP packet, thread CPU time, %d x %zu packets per figure\n", kPacketSize, rounds, kBatch);
  std::printf("%-24s %-10s %12s %14s %8s\n", "profile", "operation", "ours ns/pkt", "libsrtp2 ns/pkt",
              "speedup");
  for (Profile p : {Profile::AesCm128HmacSha1_80, Profile::AeadAes128Gcm}) {
    Measure(Ours(p), 2);  // warm-up
    const Figures ours = Measure(Ours(p), rounds);
    const Figures lib = Measure(Lib(p), rounds);
    std::printf("%-24s %-10s %12.0f %14.0f %7.1fx\n", webrtc::srtp::ToString(p), "protect", ours.protect_ns,
                lib.protect_ns, lib.protect_ns / ours.protect_ns);
    std::printf("%-24s %-10s %12.0f %14.0f %7.1fx\n", webrtc::srtp::ToString(p), "unprotect", ours.unprotect_ns,
                lib.unprotect_ns, lib.unprotect_ns / ours.unprotect_ns);
  }
  srtp_shutdown();
  return 0;
}
