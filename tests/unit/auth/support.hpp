/*
 * B64URL and SignRaw build compact JWT strings from raw header and payload text, so tests can
 * craft tokens the verifier must refuse. Mint signs a claims object with a chosen HMAC. LogCapture
 * swaps the default logger for one that appends each line to a shared buffer, and parses those
 * lines as JSON on request. Run drives a handler coroutine on a private io_context until it has no
 * more work.
 */
#pragma once
// Test helpers: tokens signed with OpenSSL directly (independent of the verifier's own
// encoder), a captured default logger, and running an endpoint to completion.
#include <utility>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "http/buffered_response.hpp"
#include "http/handler.hpp"
#include "logging/logger.hpp"

namespace testsupport {

inline std::string B64URL(std::string_view in) {
  // EVP_EncodeBlock writes padded standard base64 plus a terminating NUL, hence 4 bytes per
  // started group of 3, plus 1. For "foob" (4 bytes) the buffer is 9, n is 8 ("Zm9vYg=="), and 6
  // characters remain once the padding goes.
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  out.resize(static_cast<size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

// header.payload.signature with the HMAC named by md (EVP_sha256()...) over the raw texts given.
inline std::string SignRaw(const std::string& header_json, const std::string& payload_json,
                           const std::string& secret, const EVP_MD* md) {
  // The HMAC covers the two encoded segments joined by a dot; len is the digest size, 32 for
  // SHA-256.
  const std::string input = B64URL(header_json) + "." + B64URL(payload_json);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(md, secret.data(), static_cast<int>(secret.size()), reinterpret_cast<const unsigned char*>(input.data()),
       input.size(), mac, &len);
  return input + "." + B64URL(std::string_view(reinterpret_cast<const char*>(mac), len));
}

inline std::string Mint(const nlohmann::json& claims, const std::string& secret = "test-secret",
                        const std::string& alg = "HS256") {
  // Any alg other than HS384 or HS512 is signed with SHA-256, yet the alg text itself goes into
  // the header as given.
  const EVP_MD* md = alg == "HS384" ? EVP_sha384() : alg == "HS512" ? EVP_sha512() : EVP_sha256();
  return SignRaw(nlohmann::json{{"alg", alg}, {"typ", "JWT"}}.dump(), claims.dump(), secret, md);
}

inline int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Installs a default logger that keeps every line (DEBUG and up, no throttle).
class LogCapture {
 public:
  LogCapture() : buf_(std::make_shared<Buffer>()) {
    auto buf = buf_;
    // Debug level and a zero interval; the lambda holds its own copy of the buffer pointer, so the
    // logger can keep writing after this LogCapture is gone. The previous default logger is not
    // put back.
    logging::SetDefault(std::make_shared<logging::Logger>(
        "test", "0", "test", "unit", "test-1", logging::kLevelDebug,
        [buf](std::string_view line) {
          std::lock_guard lk(buf->mu);
          buf->lines.emplace_back(line);
        },
        std::chrono::nanoseconds(0)));
  }

  std::vector<nlohmann::json> Lines() const {
    std::lock_guard lk(buf_->mu);
    std::vector<nlohmann::json> out;
    // Every stored line must be JSON; nlohmann::json::parse throws on one that is not.
    for (const auto& l : buf_->lines) out.push_back(nlohmann::json::parse(l));
    return out;
  }
  std::vector<nlohmann::json> Events(std::string_view event) const {
    std::vector<nlohmann::json> out;
    for (auto& j : Lines()) {
      // Lines without an event member count as having an empty event.
      if (j.value("event", "") == event) out.push_back(std::move(j));
    }
    return out;
  }
  void Clear() {
    std::lock_guard lk(buf_->mu);
    buf_->lines.clear();
  }

 private:
  struct Buffer {
    std::mutex mu;
    std::vector<std::string> lines;
  };
  std::shared_ptr<Buffer> buf_;
};

inline http::BufferedResponseWriter Run(const http::Handler& h, http::Request& req) {
  http::BufferedResponseWriter w;
  boost::asio::io_context io;
  boost::asio::co_spawn(io, h(w, req), boost::asio::detached);
  io.run();
  return w;
}

}  // namespace testsupport
