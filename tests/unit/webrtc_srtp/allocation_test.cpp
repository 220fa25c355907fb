// The per-packet path must not touch the heap: neither ours (operator new) nor OpenSSL's
// (CRYPTO_malloc). OpenSSL's EVP HMAC, for one, allocates on every re-init, which is why
// the HMAC here is built differently; this test keeps it that way.
#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "test_packets.hpp"
#include "webrtc/srtp/context.hpp"

namespace {

std::atomic<long> g_allocations{0};

void* CountingMalloc(size_t n, const char*, int) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n);
}
void* CountingRealloc(void* p, size_t n, const char*, int) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::realloc(p, n);
}
void CountingFree(void* p, const char*, int) { std::free(p); }

// Must run before OpenSSL allocates anything, hence a static initializer.
const bool g_hooked = CRYPTO_set_mem_functions(CountingMalloc, CountingRealloc, CountingFree) == 1;

}  // namespace

// The replacements pair malloc with free themselves; GCC cannot see that through inlining.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace webrtc::srtp {
namespace {

TEST(SrtpAllocations, NoneOnThePerPacketPath) {
  ASSERT_TRUE(g_hooked) << "OpenSSL allocated before the counting hook was installed";
  for (Profile p : {Profile::AesCm128HmacSha1_80, Profile::AeadAes128Gcm}) {
    const std::vector<uint8_t> key(16, 7), salt(SaltLength(p), 9);
    const long at_create = g_allocations.load();
    auto tx = Context::Create(p, key, salt);
    auto rx = Context::Create(p, key, salt);
    ASSERT_TRUE(tx && rx);
    ASSERT_GT(g_allocations.load() - at_create, 0) << "the counters do not see OpenSSL's allocations";
    auto packet = MakeRtp(42, 1, 1100);
    auto rtcp = MakeRtcp(42, 1);
    const size_t plain = packet.size();
    const size_t rtcp_plain = rtcp.size();
    packet.resize(plain + kMaxRtpOverhead);
    rtcp.resize(rtcp_plain + kMaxRtcpOverhead);
    const long before = g_allocations.load();
    for (uint16_t seq = 65000; seq != 500; ++seq) {  // through a wrap
      rtp::WriteSequenceNumber(packet, seq);
      auto n = tx->ProtectRTP(packet, plain);
      ASSERT_TRUE(n);
      ASSERT_TRUE(rx->UnprotectRTP({packet.data(), *n}));
      auto m = tx->ProtectRTCP(rtcp, rtcp_plain);
      ASSERT_TRUE(m);
      ASSERT_TRUE(rx->UnprotectRTCP({rtcp.data(), *m}));
    }
    // Room for the first few streams is reserved up front, so not even the first packet
    // of a stream allocates.
    EXPECT_EQ(g_allocations.load() - before, 0) << ToString(p);
  }
}

}  // namespace
}  // namespace webrtc::srtp
