#pragma once
// SDP text (RFC 8866, with the WebRTC attributes) to a SessionDescription.
#include <cstddef>
#include <string_view>

#include "base/error.hpp"
#include "webrtc/sdp/session_description.hpp"

namespace webrtc::sdp {

// Bounds that keep a hostile offer from costing much; real offers are far below them.
struct ParseLimits {
  size_t maxBytes = 64 * 1024;
  size_t maxLineLength = 4 * 1024;
  size_t maxLinesPerSection = 1000;  // the session part and each m-line
  size_t maxMediaSections = 128;
};

// Checks syntax only; what an answer needs (ICE credentials, fingerprint, usable codecs) is
// checked when answering. Lines may end in CRLF or LF. Unknown attributes are skipped.
base::Result<SessionDescription> Parse(std::string_view text, const ParseLimits& limits = {});

}  // namespace webrtc::sdp
