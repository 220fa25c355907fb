#pragma once
// Parsers for the values of single SDP attributes ("a=<name>:<value>"). Errors carry the
// reason only; the caller adds the line number.
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "webrtc/sdp/session_description.hpp"

namespace webrtc::sdp::detail {

base::Result<Fingerprint> ParseFingerprint(std::string_view value);
base::Result<SetupRole> ParseSetup(std::string_view value);
// ice-ufrag and ice-pwd: 1 to 256 ice-chars.
base::Result<std::string> ParseIceCredential(std::string_view value, std::string_view name);
base::Result<ExtMap> ParseExtmap(std::string_view value);
base::Result<Msid> ParseMsid(std::string_view value);
base::Result<SsrcAttribute> ParseSsrc(std::string_view value);
base::Result<SsrcGroup> ParseSsrcGroup(std::string_view value);
base::Result<Rid> ParseRid(std::string_view value);
base::Result<Simulcast> ParseSimulcast(std::string_view value);

// rtpmap, fmtp and rtcp-fb fill the formats created from the m-line; a payload type that the
// m-line does not list is ignored. Wildcard ("*") feedback is collected for later.
base::Status ApplyRtpmap(std::string_view value, MediaDescription& media);
base::Status ApplyFmtp(std::string_view value, MediaDescription& media);
base::Status ApplyRtcpFb(std::string_view value, MediaDescription& media,
                         std::vector<RTCPFeedback>& wildcard);

// Formats of an RTP m-line, with the static payload types of RFC 3551 filled in.
base::Result<std::vector<MediaFormat>> FormatsFromMLine(const std::vector<std::string>& formats);

}  // namespace webrtc::sdp::detail
