#pragma once
// Self-validating nonces: the issue time and a truncated HMAC of it under a per-server random
// key, so the server keeps no per-client state before a client has authenticated.
#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace stun {

class NonceMaker {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  explicit NonceMaker(std::chrono::seconds lifetime);

  std::string Make(TimePoint now) const;
  // True only for a nonce this server made that is younger than the lifetime.
  bool Valid(std::string_view nonce, TimePoint now) const;

 private:
  std::string MacHex(uint64_t stamp) const;

  std::chrono::seconds lifetime_;
  std::array<uint8_t, 20> key_{};
};

}  // namespace stun
