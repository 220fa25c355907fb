/*
 * Parses SDP candidate lines into fields and picks which remote ones reach the agent. StripLine
 * normalizes both, so a line with or without "a=", surrounding spaces or a trailing CRLF parses
 * the same way.
 */
#include "webrtc/ice/candidate.hpp"

#include "base/strings.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <set>
#include <tuple>

namespace webrtc::ice {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

template <class T>
bool ParseNumber(std::string_view s, T& out) {
  // The whole field must be consumed, so "12x" fails, and so does any value outside T's range.
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

std::string_view StripLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ')) {
    line.remove_suffix(1);
  }
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  if (line.starts_with("a=")) line.remove_prefix(2);
  return line;
}

}  // namespace

base::Result<CandidateFields> ParseCandidateLine(std::string_view line) {
  line = StripLine(line);
  if (!line.starts_with("candidate:")) return base::Fail("not a candidate line");
  // foundation component transport priority address port "typ" type [extensions]
  const auto w = base::SplitFields(line.substr(10));
  // Eight words are the minimum: six fixed fields, the literal "typ" at index 6, then the type at
  // index 7. Any later words are extensions and are ignored here.
  if (w.size() < 8 || w[6] != "typ") return base::Fail("candidate line too short");
  CandidateFields f;
  f.foundation = std::string(w[0]);
  f.transport = Lower(w[2]);
  f.address = std::string(w[4]);
  f.type = Lower(w[7]);
  if (!ParseNumber(w[1], f.component) || !ParseNumber(w[3], f.priority) ||
      !ParseNumber(w[5], f.port)) {
    return base::Fail("candidate line has a bad number");
  }
  return f;
}

std::vector<std::string> SelectRemoteCandidates(std::span<const std::string> lines) {
  std::vector<std::string> out;
  std::set<std::tuple<std::string, std::string, uint16_t>> seen;
  for (const std::string& raw : lines) {
    auto f = ParseCandidateLine(raw);
    if (!f || f->component != 1 || f->transport != "udp") continue;
    if (Lower(f->address).ends_with(".local")) continue;
    // The key is transport, address and port, so the same candidate repeated for every BUNDLE
    // m-line passes only the first time.
    if (!seen.emplace(f->transport, f->address, f->port).second) continue;
    // The output is rebuilt from the stripped raw line, keeping its original case and extensions.
    out.push_back("a=" + std::string(StripLine(raw)));
  }
  return out;
}

}  // namespace webrtc::ice
