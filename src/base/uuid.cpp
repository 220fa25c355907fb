#include "base/uuid.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <cstdio>
#include <cstdlib>

namespace base {
namespace {

// RAND_bytes costs far more per call than per byte, so each thread draws the bytes for many
// identifiers at once. They come straight from the CSPRNG (no weaker generator in between) and
// are wiped as they are used, so a later memory read cannot recover earlier identifiers.
class randomPool {
 public:
  static constexpr size_t kIDs = 64;

  void Take(unsigned char* out, size_t n) {
    if (pos_ + n > buf_.size()) refill();
    for (size_t i = 0; i < n; ++i) out[i] = buf_[pos_ + i];
    OPENSSL_cleanse(buf_.data() + pos_, n);
    pos_ += n;
  }

  ~randomPool() { OPENSSL_cleanse(buf_.data(), buf_.size()); }

 private:
  void refill() {
    if (RAND_bytes(buf_.data(), static_cast<int>(buf_.size())) != 1) {
      // Without randomness no identifier can be trusted to be unique.
      std::fputs("fatal: no random bytes for a UUID\n", stderr);
      std::abort();
    }
    pos_ = 0;
  }

  std::array<unsigned char, 16 * kIDs> buf_{};
  size_t pos_ = 16 * kIDs;  // empty: the first use fills it
};

}  // namespace

std::string NewUUIDv4() {
  thread_local randomPool pool;
  std::array<unsigned char, 16> b{};
  pool.Take(b.data(), b.size());
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out(36, '-');
  size_t o = 0;
  for (size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) ++o;  // the dash already there
    out[o++] = hex[b[i] >> 4];
    out[o++] = hex[b[i] & 0xf];
  }
  OPENSSL_cleanse(b.data(), b.size());
  return out;
}

}  // namespace base
