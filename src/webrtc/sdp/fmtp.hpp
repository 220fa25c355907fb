#pragma once
// Format parameters of an a=fmtp line: "key=value;key=value" (keys compare without case).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace webrtc::sdp {

class FmtpParams {
 public:
  static FmtpParams Parse(std::string_view line);

  // The value of a key; an empty string for a key given without "=value". The view points
  // into this object, so a temporary cannot be asked.
  std::optional<std::string_view> Get(std::string_view key) const&;
  std::optional<std::string_view> Get(std::string_view key) const&& = delete;

 private:
  std::vector<std::pair<std::string, std::string>> params_;
};

}  // namespace webrtc::sdp
