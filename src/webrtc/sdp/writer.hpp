#pragma once
// Building blocks of the SDP text this stack writes (offers and answers alike).
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "webrtc/sdp/answer.hpp"

namespace webrtc::sdp::detail {

// Lines with CRLF endings, each given as parts (strings or integers).
class Writer {
 public:
  template <class... Parts>
  Writer& Line(std::string_view first, const Parts&... rest) {
    out_ += first;
    (Append(rest), ...);
    out_ += "\r\n";
    return *this;
  }
  std::string Take() { return std::move(out_); }

 private:
  void Append(std::string_view s) { out_ += s; }
  void Append(const std::string& s) { out_ += s; }
  void Append(const char* s) { out_ += s; }
  template <class N>
  void Append(N n) requires std::is_integral_v<N> { out_ += std::to_string(n); }
  std::string out_;
};

// The default candidate of the m- and c= lines: our first UDP candidate (RFC 8839 4.2.1.2).
struct DefaultAddress {
  std::string network = "IP4";
  std::string address = "0.0.0.0";
  uint16_t port = 9;
};
DefaultAddress PickDefault(const std::vector<Candidate>& local);

// rtpmap, rtcp-fb and fmtp lines of each codec.
void WriteCodecs(Writer& w, const std::vector<RTPCodecParameters>& codecs);

// a=ssrc cname and msid lines of a track we send.
void WriteTrackSsrc(Writer& w, const LocalTrack& track);

}  // namespace webrtc::sdp::detail
