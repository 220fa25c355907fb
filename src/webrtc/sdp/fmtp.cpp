/*
 * Splits an fmtp parameter string into ordered key/value pairs and looks keys up without regard to
 * case; Get returns views into the stored strings, so its results live only as long as the object.
 */
#include "webrtc/sdp/fmtp.hpp"

#include "webrtc/sdp/codec.hpp"
#include "webrtc/sdp/text.hpp"

namespace webrtc::sdp {

FmtpParams FmtpParams::Parse(std::string_view line) {
  FmtpParams out;
  // Items are split on ';' and trimmed; empty items such as a trailing ";" are skipped, and a key
  // without "=" gets an empty value.
  while (!line.empty()) {
    const size_t semi = line.find(';');
    std::string_view item = Trim(line.substr(0, semi));
    line = semi == std::string_view::npos ? std::string_view() : line.substr(semi + 1);
    if (item.empty()) continue;
    const size_t eq = item.find('=');
    if (eq == std::string_view::npos) {
      out.params_.emplace_back(std::string(item), std::string());
    } else {
      out.params_.emplace_back(std::string(Trim(item.substr(0, eq))),
                               std::string(Trim(item.substr(eq + 1))));
    }
  }
  return out;
}

std::optional<std::string_view> FmtpParams::Get(std::string_view key) const& {
  // Duplicate keys are all kept, and the first one wins.
  for (const auto& [k, v] : params_) {
    if (EqualsIgnoreCase(k, key)) return std::string_view(v);
  }
  return std::nullopt;
}

}  // namespace webrtc::sdp
