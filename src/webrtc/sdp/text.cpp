/*
 * Helpers for reading and quoting SDP text. Trim and Split return views into the caller's string,
 * so the views are only valid while that string lives. SplitFields passes straight through to the
 * base library, and Excerpt copies its input.
 */
#include "webrtc/sdp/text.hpp"

#include "base/strings.hpp"

namespace webrtc::sdp {

// Only spaces and tabs are stripped, so a stray CR or other control character stays in the result.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> SplitFields(std::string_view s) { return base::SplitFields(s); }

// Every separator ends a field. For example, "a,,b" gives "a", "", "b", "a," gives "a", "", and an
// empty input gives a single empty field.
std::vector<std::string_view> Split(std::string_view s, char separator) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    const size_t pos = s.find(separator, start);
    if (pos == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

// Keeps at most 80 bytes and turns every byte outside printable ASCII into '?', so each byte of a
// multi-byte UTF-8 character also becomes '?'. Longer input gets a trailing "...".
std::string Excerpt(std::string_view s) {
  constexpr size_t kMax = 80;
  std::string out;
  for (char c : s.substr(0, kMax)) {
    const auto u = static_cast<unsigned char>(c);
    out.push_back(u >= 0x20 && u < 0x7f ? c : '?');
  }
  if (s.size() > kMax) out += "...";
  return out;
}

}  // namespace webrtc::sdp
