/*
 * Turns the value of single SDP attribute lines into the session description's types, returning a
 * failure with a short reason whenever a value breaks its grammar. The ParseX functions build
 * standalone values. The ApplyX functions instead write into formats that must already be in
 * media.codecs, as FormatsFromMLine builds them from the m-line. Several parsers split a value
 * with SplitFields and then take the raw tail of the line through RestFrom. That only works
 * because the fields are views into the same value.
 */
#include "webrtc/sdp/attributes.hpp"

#include <algorithm>
#include <array>

#include "webrtc/sdp/text.hpp"

namespace webrtc::sdp::detail {
namespace {

// Also true for an empty view, since all_of over nothing holds; ParseIceCredential rejects empty
// values itself before relying on this.
bool IsIceChars(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '+' || c == '/';
  });
}

// rid-id = 1*(alpha-numeric / "-" / "_")
bool IsRidID(std::string_view s) {
  // Besides the grammar, ids longer than 255 characters are refused.
  return !s.empty() && s.size() <= 255 && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '_';
  });
}

// The text of value from the start (or the end) of one of its fields onwards; fields are
// views into value.
std::string_view RestFrom(std::string_view value, std::string_view field, bool afterField) {
  // The pointer difference is meaningful only because field points into value. For value "3 urn:x
  // foo" and field "urn:x", offset is 2, and with afterField it becomes 7, giving " foo" for the
  // caller to trim.
  size_t offset = static_cast<size_t>(field.data() - value.data());
  if (afterField) offset += field.size();
  return value.substr(offset);
}

std::optional<uint8_t> HexDigit(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

// Only ASCII letters are folded. DigestSize compares against lower-case names, so "SHA-256" must
// pass through here first.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Digest sizes of the hash functions RFC 8122 names; others are taken at any length.
std::optional<size_t> DigestSize(std::string_view algorithm) {
  // A known name must match its size exactly; an unknown one returns nullopt.
  if (algorithm == "sha-1") return 20;
  if (algorithm == "sha-224") return 28;
  if (algorithm == "sha-256") return 32;
  if (algorithm == "sha-384") return 48;
  if (algorithm == "sha-512") return 64;
  if (algorithm == "md5" || algorithm == "md2") return 16;
  return std::nullopt;
}

// RTP payload types are 7 bits, so "96" passes and "128" fails.
std::optional<PayloadType> ParsePayloadType(std::string_view s) {
  const auto pt = ParseUnsigned<unsigned>(s);
  if (!pt || *pt > 127) return std::nullopt;
  return static_cast<PayloadType>(*pt);
}

MediaFormat* FindFormat(MediaDescription& media, PayloadType pt) {
  for (MediaFormat& f : media.codecs) {
    if (f.payloadType == pt) return &f;
  }
  return nullptr;
}

base::Result<SimulcastStreams> ParseSimulcastList(std::string_view list) {
  // Only a leading "rid=" is removed, and only once.
  if (list.starts_with("rid=")) list.remove_prefix(4);  // early draft form
  SimulcastStreams streams;
  // ';' separates streams and ',' separates alternatives within one stream. "a;~b,c" gives [[a],
  // [b paused, c]]. A lone "~" leaves an empty rid, which IsRidID rejects.
  for (std::string_view stream : Split(list, ';')) {
    std::vector<SimulcastLayer> alternatives;
    for (std::string_view alt : Split(stream, ',')) {
      SimulcastLayer layer;
      if (alt.starts_with("~")) {
        layer.paused = true;
        alt.remove_prefix(1);
      }
      if (!IsRidID(alt)) return base::Fail("bad rid \"" + Excerpt(alt) + "\" in simulcast");
      layer.rid = std::string(alt);
      alternatives.push_back(std::move(layer));
    }
    streams.push_back(std::move(alternatives));
  }
  return streams;
}

struct StaticPayload {
  PayloadType pt;
  const char* name;
  uint32_t clockRate;
  uint16_t channels;
};

// RFC 3551 static audio/video payload types still seen in offers.
constexpr std::array<StaticPayload, 8> kStaticPayloads{{
    {0, "PCMU", 8000, 1},
    {3, "GSM", 8000, 1},
    {4, "G723", 8000, 1},
    {8, "PCMA", 8000, 1},
    {9, "G722", 8000, 1},
    {13, "CN", 8000, 1},
    {18, "G729", 8000, 1},
    {34, "H263", 90000, 0},
}};

}  // namespace

// Needs exactly two fields. Each colon-separated piece must be exactly two hex digits, so "A:BC"
// fails on "A".
base::Result<Fingerprint> ParseFingerprint(std::string_view value) {
  const auto fields = SplitFields(value);
  if (fields.size() != 2) return base::Fail("fingerprint needs a hash function and a value");
  Fingerprint fp;
  fp.algorithm = Lower(fields[0]);
  for (std::string_view byte : Split(fields[1], ':')) {
    const auto hi = byte.size() == 2 ? HexDigit(byte[0]) : std::nullopt;
    const auto lo = byte.size() == 2 ? HexDigit(byte[1]) : std::nullopt;
    if (!hi || !lo) return base::Fail("fingerprint value is not colon-separated hex bytes");
    // "AB" gives hi 10 and lo 11, so the byte is 0xAB, or 171.
    fp.value.push_back(static_cast<uint8_t>(*hi << 4 | *lo));
  }
  const auto expected = DigestSize(fp.algorithm);
  // Known hash functions need their exact digest size, so "sha-256 AB:CD" fails with 2 of 32
  // bytes. Unknown ones are accepted up to 64 bytes.
  if (expected ? fp.value.size() != *expected : fp.value.size() > 64) {
    return base::Fail("fingerprint has the wrong length for " + fp.algorithm);
  }
  return fp;
}

base::Result<SetupRole> ParseSetup(std::string_view value) {
  value = Trim(value);
  if (value == "actpass") return SetupRole::ActPass;
  if (value == "active") return SetupRole::Active;
  if (value == "passive") return SetupRole::Passive;
  if (value == "holdconn") return SetupRole::HoldConn;
  return base::Fail("unknown setup role \"" + Excerpt(value) + "\"");
}

base::Result<std::string> ParseIceCredential(std::string_view value, std::string_view name) {
  value = Trim(value);
  if (value.empty() || value.size() > 256 || !IsIceChars(value)) {
    return base::Fail("invalid " + std::string(name));
  }
  return std::string(value);
}

base::Result<ExtMap> ParseExtmap(std::string_view value) {
  const auto fields = SplitFields(value);
  if (fields.size() < 2) return base::Fail("extmap needs an id and a uri");
  ExtMap ext;
  std::string_view id = fields[0];
  // The id field may carry a direction. "2/sendonly urn:x" sets direction SendOnly and leaves id
  // "2" to parse.
  if (const size_t slash = id.find('/'); slash != std::string_view::npos) {
    ext.direction = ParseDirection(id.substr(slash + 1));
    if (!ext.direction) return base::Fail("extmap has an unknown direction");
    id = id.substr(0, slash);
  }
  const auto n = ParseUnsigned<int>(id);
  // 1-255 on the wire; 4096-4351 only mark offered extensions awaiting an id (RFC 8285).
  if (!n || !((*n >= 1 && *n <= 255) || (*n >= 4096 && *n <= 4351))) {
    return base::Fail("extmap id out of range");
  }
  ext.id = *n;
  ext.uri = std::string(fields[1]);
  // Everything after the URI, trimmed, is kept as extension attributes; this is empty when the
  // line ends at the URI.
  ext.attributes = std::string(Trim(RestFrom(value, fields[1], true)));
  return ext;
}

base::Result<Msid> ParseMsid(std::string_view value) {
  const auto fields = SplitFields(value);
  if (fields.empty() || fields.size() > 2) return base::Fail("msid needs one or two ids");
  // A missing second id becomes an empty string; a third field fails.
  return Msid{std::string(fields[0]), fields.size() == 2 ? std::string(fields[1]) : ""};
}

// "1234 cname:abc" gives ssrc 1234, attribute "cname" and value "abc". The split is at the first
// colon, so values may contain colons. "1234 label" gives an empty value.
base::Result<SsrcAttribute> ParseSsrc(std::string_view value) {
  value = Trim(value);
  const size_t space = value.find_first_of(" \t");
  const auto ssrc = ParseUnsigned<uint32_t>(value.substr(0, space));
  if (!ssrc) return base::Fail("ssrc is not a 32-bit number");
  // The number is parsed before this check, so "abc" reports a bad number, not a missing
  // attribute.
  if (space == std::string_view::npos) return base::Fail("ssrc line has no attribute");
  const std::string_view rest = Trim(value.substr(space));
  const size_t colon = rest.find(':');
  SsrcAttribute attr{*ssrc, std::string(rest.substr(0, colon)), ""};
  if (colon != std::string_view::npos) attr.value = std::string(rest.substr(colon + 1));
  // Catches a rest that starts with ':', such as "1234 :x".
  if (attr.attribute.empty()) return base::Fail("ssrc line has no attribute");
  return attr;
}

// The semantics token is not checked. At least one ssrc is required, and duplicates are kept.
base::Result<SsrcGroup> ParseSsrcGroup(std::string_view value) {
  const auto fields = SplitFields(value);
  if (fields.size() < 2) return base::Fail("ssrc-group needs semantics and ssrcs");
  SsrcGroup group{std::string(fields[0]), {}};
  for (size_t i = 1; i < fields.size(); ++i) {
    const auto ssrc = ParseUnsigned<uint32_t>(fields[i]);
    if (!ssrc) return base::Fail("ssrc-group member is not a 32-bit number");
    group.ssrcs.push_back(*ssrc);
  }
  return group;
}

base::Result<Rid> ParseRid(std::string_view value) {
  const auto fields = SplitFields(value);
  if (fields.size() < 2) return base::Fail("rid needs an id and a direction");
  if (!IsRidID(fields[0])) return base::Fail("bad rid id");
  Rid rid;
  rid.id = std::string(fields[0]);
  // Only the literal tokens "send" and "recv" are accepted, as SendOnly and RecvOnly.
  if (fields[1] == "send") rid.direction = Direction::SendOnly;
  else if (fields[1] == "recv") rid.direction = Direction::RecvOnly;
  else return base::Fail("rid direction must be send or recv");
  if (fields.size() > 2) {
    // The restrictions run from the third field to the end of the line, kept as raw text.
    rid.restrictions = std::string(Trim(RestFrom(value, fields[2], false)));
  }
  // Only "pt=" restrictions are interpreted. "pt=96,97;max-width=1280" yields payloadTypes [96,
  // 97], and any payload type above 127 fails the whole rid.
  for (std::string_view param : Split(rid.restrictions, ';')) {
    param = Trim(param);
    if (!param.starts_with("pt=")) continue;
    for (std::string_view pt : Split(param.substr(3), ',')) {
      const auto n = ParsePayloadType(pt);
      if (!n) return base::Fail("rid payload type out of range");
      rid.payloadTypes.push_back(*n);
    }
  }
  return rid;
}

base::Result<Simulcast> ParseSimulcast(std::string_view value) {
  const auto fields = SplitFields(value);
  if (fields.size() != 2 && fields.size() != 4) {
    return base::Fail("simulcast needs one or two direction lists");
  }
  Simulcast sim;
  bool seenSend = false, seenRecv = false;
  // Fields come in direction/list pairs, with each direction allowed once. "send a;b recv c" sets
  // send to [[a],[b]] and recv to [[c]]. "send a send b" fails.
  for (size_t i = 0; i < fields.size(); i += 2) {
    auto list = ParseSimulcastList(fields[i + 1]);
    if (!list) return std::unexpected(list.error());
    if (fields[i] == "send" && !seenSend) {
      sim.send = std::move(*list);
      seenSend = true;
    } else if (fields[i] == "recv" && !seenRecv) {
      sim.recv = std::move(*list);
      seenRecv = true;
    } else {
      return base::Fail("simulcast direction must be send or recv, once each");
    }
  }
  return sim;
}

base::Status ApplyRtpmap(std::string_view value, MediaDescription& media) {
  const auto fields = SplitFields(value);
  if (fields.size() != 2) return base::Fail("rtpmap needs a payload type and an encoding");
  const auto pt = ParsePayloadType(fields[0]);
  if (!pt) return base::Fail("rtpmap payload type out of range");
  const auto parts = Split(fields[1], '/');
  if (parts.size() < 2 || parts.size() > 3 || parts[0].empty()) {
    return base::Fail("rtpmap encoding must be name/rate[/channels]");
  }
  const auto rate = ParseUnsigned<uint32_t>(parts[1]);
  if (!rate || *rate == 0) return base::Fail("rtpmap clock rate is not a positive number");
  // Without a third part, channels become 0, replacing any static-table value.
  uint16_t channels = 0;
  if (parts.size() == 3) {
    const auto n = ParseUnsigned<uint16_t>(parts[2]);
    if (!n || *n == 0) return base::Fail("rtpmap channel count is not a positive number");
    channels = *n;
  }
  // The line is validated even when the payload type is not on the m-line; only then is it
  // ignored. A match overwrites the defaults FormatsFromMLine filled in.
  if (MediaFormat* f = FindFormat(media, *pt)) {
    f->encodingName = std::string(parts[0]);
    f->clockRate = *rate;
    f->channels = channels;
  }
  return {};
}

base::Status ApplyFmtp(std::string_view value, MediaDescription& media) {
  value = Trim(value);
  const size_t space = value.find_first_of(" \t");
  const auto pt = ParsePayloadType(value.substr(0, space));
  if (!pt) return base::Fail("fmtp payload type out of range");
  if (MediaFormat* f = FindFormat(media, *pt)) {
    // Replaces any earlier fmtp for the payload type, so the last line wins. A payload type with
    // no parameters gets an empty fmtp.
    f->fmtp = space == std::string_view::npos ? "" : std::string(Trim(value.substr(space)));
  }
  return {};
}

base::Status ApplyRtcpFb(std::string_view value, MediaDescription& media,
                         std::vector<RTCPFeedback>& wildcard) {
  value = Trim(value);
  const auto fields = SplitFields(value);
  if (fields.size() < 2) return base::Fail("rtcp-fb needs a payload type and a type");
  // "96 nack pli" gives type "nack" and parameter "pli". The parameter is the raw rest of the
  // line, so several words stay together.
  RTCPFeedback fb{std::string(fields[1]), ""};
  if (fields.size() > 2) {
    fb.parameter = std::string(Trim(RestFrom(value, fields[2], false)));
  }
  // Wildcard entries are collected before any payload-type check, whatever formats the media has.
  if (fields[0] == "*") {
    wildcard.push_back(std::move(fb));
    return {};
  }
  const auto pt = ParsePayloadType(fields[0]);
  if (!pt) return base::Fail("rtcp-fb payload type out of range");
  if (MediaFormat* f = FindFormat(media, *pt)) f->feedback.push_back(std::move(fb));
  return {};
}

base::Result<std::vector<MediaFormat>> FormatsFromMLine(const std::vector<std::string>& formats) {
  std::vector<MediaFormat> out;
  for (const std::string& text : formats) {
    const auto pt = ParsePayloadType(text);
    if (!pt) return base::Fail("m-line format \"" + Excerpt(text) + "\" is not a payload type");
    // A repeated payload type keeps its first position and is skipped afterwards, so "0 8 0"
    // yields two formats.
    const bool duplicate = std::any_of(out.begin(), out.end(),
                                       [&](const MediaFormat& f) { return f.payloadType == *pt; });
    if (duplicate) continue;
    MediaFormat f;
    f.payloadType = *pt;
    // Static payload types get the RFC 3551 defaults; dynamic ones stay empty until an rtpmap
    // fills them.
    for (const StaticPayload& s : kStaticPayloads) {
      if (s.pt == *pt) {
        f.encodingName = s.name;
        f.clockRate = s.clockRate;
        f.channels = s.channels;
      }
    }
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace webrtc::sdp::detail
