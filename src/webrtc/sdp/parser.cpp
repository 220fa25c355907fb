/*
 * Parses SDP text into a SessionDescription. Parse splits the text into lines, checks size, line
 * length, characters and the "<type>=<value>" form, and feeds each line to a Parser. The Parser
 * treats attributes as session-level until the first m= line, and after that as belonging to the
 * latest m-line. When the next m-line starts or the text ends, FinishMedia copies session defaults
 * and wildcard feedback into the m-line just closed; Finish then checks that mids are unique.
 */
#include "webrtc/sdp/parser.hpp"

#include <algorithm>

#include "webrtc/sdp/attributes.hpp"
#include "webrtc/sdp/text.hpp"

namespace webrtc::sdp {
namespace {

// One non-blank line: its number (counting from 1, blank lines included), its type letter, and the
// text after "=".
struct Line {
  size_t number = 0;
  char type = 0;
  std::string_view value;
};

// State of one parse: the description being built and what is pending for the current
// m-line.
class Parser {
 public:
  explicit Parser(const ParseLimits& limits) : limits_(limits) {}

  base::Status Feed(const Line& line);
  base::Result<SessionDescription> Finish();

 private:
  base::Status SessionAttribute(std::string_view name, std::string_view value);
  base::Status MediaAttribute(std::string_view name, std::string_view value);
  base::Status TransportAttribute(std::string_view name, std::string_view value, bool& handled);
  base::Status StartMedia(std::string_view value);
  void FinishMedia();

  // Held by reference, so the limits must outlive the Parser, as they do inside Parse.
  const ParseLimits& limits_;
  SessionDescription session_;
  // Session-level extmaps are kept aside and placed in front of each m-line's own extmaps in
  // FinishMedia.
  std::vector<ExtMap> sessionExtmaps_;
  std::vector<std::string> sessionIceOptions_;
  std::vector<RTCPFeedback> wildcard_;  // "*" feedback of the current m-line
  // Whether the current m-line gave its own values (they override the session's).
  bool ownFingerprint_ = false;
  bool ownDirection_ = false;
  // Set by a session-level direction attribute; it is applied only to m-lines that have no
  // direction of their own.
  std::optional<Direction> sessionDirection_;
  bool sawVersion_ = false;
  // Counts lines since the last m= line, or since v=0 for the session part; the m= line itself is
  // not counted.
  size_t sectionLines_ = 0;
};

std::unexpected<base::Error> LineError(size_t number, std::string_view why,
                                       std::string_view text) {
  return base::Fail("sdp line " + std::to_string(number) + ": " + std::string(why) + ": \"" +
                    Excerpt(text) + "\"");
}

base::Status Parser::Feed(const Line& line) {
  // The first fed line must be v=0. It is consumed here and not counted against the section limit.
  if (!sawVersion_) {
    if (line.type != 'v' || Trim(line.value) != "0") {
      return base::Fail("not an SDP description: it must start with \"v=0\"");
    }
    sawVersion_ = true;
    return {};
  }
  if (line.type == 'm') {
    // The count is checked before StartMedia adds the m-line, so at most maxMediaSections are
    // accepted.
    if (session_.media.size() >= limits_.maxMediaSections) {
      return base::Fail("sdp has more than " + std::to_string(limits_.maxMediaSections) +
                        " m-lines");
    }
    sectionLines_ = 0;
    return StartMedia(line.value);
  }
  if (++sectionLines_ > limits_.maxLinesPerSection) {
    return base::Fail("sdp section has more than " + std::to_string(limits_.maxLinesPerSection) +
                      " lines");
  }
  switch (line.type) {
    case 'o':
      // o= and s= are kept only from the session part; those inside an m-line are ignored.
      if (session_.media.empty()) session_.origin = std::string(line.value);
      return {};
    case 's':
      if (session_.media.empty()) session_.sessionName = std::string(line.value);
      return {};
    case 'a': break;
    default: return {};  // c=, b=, t=, ... carry nothing the stack uses
  }
  // The name ends at the first colon; with no colon, as in "a=rtcp-mux", the value is empty.
  const size_t colon = line.value.find(':');
  const std::string_view name = line.value.substr(0, colon);
  const std::string_view value =
      colon == std::string_view::npos ? std::string_view() : line.value.substr(colon + 1);
  auto status =
      session_.media.empty() ? SessionAttribute(name, value) : MediaAttribute(name, value);
  if (!status) return LineError(line.number, status.error().Message(), line.value);
  return {};
}

// Attributes that may stand at session level or in an m-line; the m-line's value wins.
base::Status Parser::TransportAttribute(std::string_view name, std::string_view value,
                                        bool& handled) {
  // With an m-line open, values go into it, otherwise into the session. handled stays true for
  // every known name, even on failure, so callers return without trying other attributes.
  const bool inMedia = !session_.media.empty();
  std::string& ufrag = inMedia ? session_.media.back().iceUfrag : session_.iceUfrag;
  std::string& pwd = inMedia ? session_.media.back().icePwd : session_.icePwd;
  auto& setup = inMedia ? session_.media.back().setup : session_.setup;
  handled = true;
  // A repeated credential line replaces the earlier value.
  if (name == "ice-ufrag" || name == "ice-pwd") {
    auto cred = detail::ParseIceCredential(value, name);
    if (!cred) return std::unexpected(cred.error());
    (name == "ice-ufrag" ? ufrag : pwd) = std::move(*cred);
  } else if (name == "fingerprint") {
    auto fp = detail::ParseFingerprint(value);
    if (!fp) return std::unexpected(fp.error());
    // Fingerprints accumulate. Once an m-line has one of its own, FinishMedia no longer copies the
    // session's into it.
    if (inMedia) {
      ownFingerprint_ = true;
      session_.media.back().fingerprints.push_back(std::move(*fp));
    } else {
      session_.fingerprints.push_back(std::move(*fp));
    }
  } else if (name == "setup") {
    auto role = detail::ParseSetup(value);
    if (!role) return std::unexpected(role.error());
    setup = *role;
  } else if (name == "ice-options") {
    // Each ice-options line replaces the list; "trickle renomination" and "trickle,renomination"
    // both give two options.
    auto& options = inMedia ? session_.media.back().iceOptions : sessionIceOptions_;
    options.clear();
    // Space-separated by the grammar; some stacks use commas.
    for (std::string_view field : SplitFields(value)) {
      for (std::string_view opt : Split(field, ',')) {
        if (!opt.empty()) options.emplace_back(opt);
      }
    }
  } else if (name == "extmap") {
    auto ext = detail::ParseExtmap(value);
    if (!ext) return std::unexpected(ext.error());
    auto& list = inMedia ? session_.media.back().extmaps : sessionExtmaps_;
    // An id seen again with a different URI fails; the same id with the same URI is accepted and
    // kept twice.
    for (const ExtMap& other : list) {
      if (other.id == ext->id && other.uri != ext->uri) {
        return base::Fail("extmap id " + std::to_string(ext->id) + " is used twice");
      }
    }
    list.push_back(std::move(*ext));
  } else if (name == "extmap-allow-mixed") {
    session_.extmapAllowMixed = true;
  } else {
    handled = false;
  }
  return {};
}

base::Status Parser::SessionAttribute(std::string_view name, std::string_view value) {
  bool handled = false;
  if (auto s = TransportAttribute(name, value, handled); !s || handled) return s;
  if (name == "group") {
    const auto fields = SplitFields(value);
    // Only BUNDLE groups are kept, and the fields after the semantics are the mids, possibly none.
    if (!fields.empty() && fields[0] == "BUNDLE") {
      session_.bundleGroups.emplace_back(fields.begin() + 1, fields.end());
    }
  } else if (name == "ice-lite") {
    session_.iceLite = true;
  } else if (auto dir = ParseDirection(name); dir && value.empty()) {
    sessionDirection_ = *dir;
  }
  return {};
}

base::Status Parser::MediaAttribute(std::string_view name, std::string_view value) {
  bool handled = false;
  if (auto s = TransportAttribute(name, value, handled); !s || handled) return s;
  MediaDescription& m = session_.media.back();
  if (auto dir = ParseDirection(name); dir && value.empty()) {
    m.direction = *dir;
    ownDirection_ = true;
  } else if (name == "mid") {
    value = Trim(value);
    if (value.empty() || value.size() > 255 || value.find_first_of(" \t") != value.npos) {
      return base::Fail("mid must be one token of 1 to 255 bytes");
    }
    m.mid = std::string(value);
  } else if (name == "rtcp-mux") {
    m.rtcpMux = true;
  } else if (name == "rtcp-rsize") {
    m.rtcpRsize = true;
  } else if (name == "rtpmap") {
    return detail::ApplyRtpmap(value, m);
  } else if (name == "fmtp") {
    return detail::ApplyFmtp(value, m);
  } else if (name == "rtcp-fb") {
    // "*" feedback collects in wildcard_ and is added to every format when the m-line closes.
    return detail::ApplyRtcpFb(value, m, wildcard_);
  } else if (name == "candidate") {
    auto c = ParseCandidate(value);
    if (!c) return std::unexpected(c.error());
    m.candidates.push_back(std::move(*c));
  } else if (name == "end-of-candidates") {
    m.endOfCandidates = true;
  } else if (name == "ssrc") {
    auto a = detail::ParseSsrc(value);
    if (!a) return std::unexpected(a.error());
    m.ssrcs.push_back(std::move(*a));
  } else if (name == "ssrc-group") {
    auto g = detail::ParseSsrcGroup(value);
    if (!g) return std::unexpected(g.error());
    m.ssrcGroups.push_back(std::move(*g));
  } else if (name == "msid") {
    auto msid = detail::ParseMsid(value);
    if (!msid) return std::unexpected(msid.error());
    m.msids.push_back(std::move(*msid));
  } else if (name == "rid") {
    auto rid = detail::ParseRid(value);
    if (!rid) return std::unexpected(rid.error());
    m.rids.push_back(std::move(*rid));
  } else if (name == "simulcast") {
    auto sim = detail::ParseSimulcast(value);
    if (!sim) return std::unexpected(sim.error());
    m.simulcast = std::move(*sim);
  }
  // Unrecognised attribute names fall through to here and are ignored.
  return {};
}

base::Status Parser::StartMedia(std::string_view value) {
  // The previous m-line is closed first, while wildcard_ and the own-value flags still describe
  // it; they are reset only after the new m-line is pushed.
  if (!session_.media.empty()) FinishMedia();
  const auto fields = SplitFields(value);
  // Four fields means media, port, protocol and at least one format.
  if (fields.size() < 4) return base::Fail("m-line needs media, port, protocol and formats");
  MediaDescription m;
  m.media = std::string(fields[0]);
  m.kind = ParseMediaKind(m.media);
  // The port is either "9" or "9/2"; a non-number, more than one slash, or a count of 0 fails.
  const auto portParts = Split(fields[1], '/');
  const auto port = ParseUnsigned<uint16_t>(portParts[0]);
  if (!port || portParts.size() > 2) return base::Fail("m-line port is not a port number");
  m.port = *port;
  if (portParts.size() == 2) {
    const auto count = ParseUnsigned<uint16_t>(portParts[1]);
    if (!count || *count == 0) return base::Fail("m-line port count is not a positive number");
    m.portCount = *count;
  }
  m.rejected = m.port == 0;
  m.protocol = std::string(fields[2]);
  for (size_t i = 3; i < fields.size(); ++i) m.formats.emplace_back(fields[i]);
  m.dataChannel = m.media == "application" && m.protocol.find("SCTP") != std::string::npos;
  // Only RTP protocols turn their formats into payload-type codecs; other m-lines keep their
  // formats with an empty codecs list.
  if (m.protocol.find("RTP/") != std::string::npos) {
    auto formats = detail::FormatsFromMLine(m.formats);
    if (!formats) return std::unexpected(formats.error());
    m.codecs = std::move(*formats);
  }
  session_.media.push_back(std::move(m));
  wildcard_.clear();
  ownFingerprint_ = false;
  ownDirection_ = false;
  return {};
}

// Closes the current m-line: wildcard feedback and session-level defaults.
void Parser::FinishMedia() {
  MediaDescription& m = session_.media.back();
  // Wildcard feedback is added to each format unless SameFeedback finds it already there, so a
  // format that lists it explicitly does not get it twice.
  for (MediaFormat& f : m.codecs) {
    for (const RTCPFeedback& fb : wildcard_) {
      const bool present = std::any_of(f.feedback.begin(), f.feedback.end(),
                                       [&](const RTCPFeedback& o) { return SameFeedback(o, fb); });
      if (!present) f.feedback.push_back(fb);
    }
  }
  // Session values are final by now, since every attribute after the first m-line goes to an
  // m-line. Each value is copied only where the m-line gave none.
  if (m.iceUfrag.empty()) m.iceUfrag = session_.iceUfrag;
  if (m.icePwd.empty()) m.icePwd = session_.icePwd;
  if (!ownFingerprint_) m.fingerprints = session_.fingerprints;
  if (!ownDirection_ && sessionDirection_) m.direction = *sessionDirection_;
  if (!m.setup) m.setup = session_.setup;
  if (m.iceOptions.empty()) m.iceOptions = sessionIceOptions_;
  // Session extmaps come first, followed by the m-line's own in their original order.
  if (!sessionExtmaps_.empty()) {
    std::vector<ExtMap> merged = sessionExtmaps_;
    for (ExtMap& e : m.extmaps) merged.push_back(std::move(e));
    m.extmaps = std::move(merged);
  }
}

base::Result<SessionDescription> Parser::Finish() {
  if (!sawVersion_) return base::Fail("not an SDP description: it is empty");
  // The last m-line has no following m= line to close it, so it is closed here.
  if (!session_.media.empty()) FinishMedia();
  // BUNDLE groups and the mid extension name m-lines by mid, so a mid must be unique.
  for (size_t i = 0; i < session_.media.size(); ++i) {
    const std::string& mid = session_.media[i].mid;
    // Empty mids are skipped, so only m-lines that set a mid must differ from one another.
    for (size_t j = i + 1; j < session_.media.size() && !mid.empty(); ++j) {
      if (session_.media[j].mid == mid) return base::Fail("sdp uses mid " + mid + " twice");
    }
  }
  // The session is moved out, so the Parser must not be used after Finish.
  return std::move(session_);
}

// Tab and bytes from 0x80 up are allowed; every other byte below 0x20, and DEL, fails. A CR in the
// middle of a line fails, because only a trailing CR is stripped.
bool HasControlCharacters(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\t') || u == 0x7f;
  });
}

}  // namespace

std::string_view ToString(SetupRole role) {
  switch (role) {
    case SetupRole::ActPass: return "actpass";
    case SetupRole::Active: return "active";
    case SetupRole::Passive: return "passive";
    case SetupRole::HoldConn: return "holdconn";
  }
  // Reached only for a value outside the enumerators, which falls back to actpass.
  return "actpass";
}

const MediaFormat* MediaDescription::FindCodec(PayloadType pt) const {
  // Returns the first format with this payload type, or nullptr. The pointer is into codecs and
  // stays valid only while that vector is unchanged.
  for (const MediaFormat& f : codecs) {
    if (f.payloadType == pt) return &f;
  }
  return nullptr;
}

base::Result<SessionDescription> Parse(std::string_view text, const ParseLimits& limits) {
  // The size limit applies to the whole text, before any line is read.
  if (text.size() > limits.maxBytes) {
    return base::Fail("sdp is larger than " + std::to_string(limits.maxBytes) + " bytes");
  }
  Parser parser(limits);
  size_t number = 0;
  bool sawLine = false;
  while (!text.empty()) {
    // Lines end at LF and a trailing CR is dropped, so both CRLF and bare-LF text parse, and the
    // last line needs no newline.
    const size_t nl = text.find('\n');
    std::string_view raw = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    // Blank lines are counted too, so line numbers in errors match the text.
    ++number;
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    if (raw.size() > limits.maxLineLength) {
      return base::Fail("sdp line " + std::to_string(number) + " is longer than " +
                        std::to_string(limits.maxLineLength) + " bytes");
    }
    if (Trim(raw).empty()) continue;  // tolerated, though the grammar has none
    // The first non-blank line must be "v=0" after trimming; blank lines before it are skipped.
    if (!sawLine && Trim(raw) != "v=0") {
      return base::Fail("not an SDP description: it must start with \"v=0\"");
    }
    sawLine = true;
    if (HasControlCharacters(raw)) return LineError(number, "control character in line", raw);
    // A type is one lowercase letter followed directly by "=", and the value passed on is
    // everything after it.
    if (raw.size() < 2 || raw[1] != '=' || raw[0] < 'a' || raw[0] > 'z') {
      return LineError(number, "not a <type>=<value> line", raw);
    }
    if (auto s = parser.Feed({number, raw[0], raw.substr(2)}); !s) {
      return std::unexpected(s.error());
    }
  }
  return parser.Finish();
}

}  // namespace webrtc::sdp
