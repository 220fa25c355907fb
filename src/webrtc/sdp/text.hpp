#pragma once
// Small text helpers for the SDP parser and writer.
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace webrtc::sdp {

std::string_view Trim(std::string_view s);

// Splits on runs of spaces and tabs; empty fields are dropped.
std::vector<std::string_view> SplitFields(std::string_view s);

// Splits on one separator character; empty fields are kept.
std::vector<std::string_view> Split(std::string_view s, char separator);

// A decimal number of digits only (no sign, no spaces) that fits T.
template <class T>
std::optional<T> ParseUnsigned(std::string_view s) {
  if (s.empty() || s.size() > 20) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  T value{};
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return value;
}

// A shortened, printable copy of an input line for error messages.
std::string Excerpt(std::string_view s);

}  // namespace webrtc::sdp
