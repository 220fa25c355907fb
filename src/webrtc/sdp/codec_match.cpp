/*
 * Matches an offered media section against a CodecTable to decide which codecs and header
 * extensions an answer may use. MatchCodecs makes two passes. The first pairs each non-RTX offered
 * format with the first compatible local codec. The second admits an RTX format only when its apt
 * names a payload type matched in the first pass. Results keep the offer's order and payload
 * types. Negotiated starts from our capability and keeps only the feedback both sides list.
 * MatchHeaderExtensions filters extmaps by id range, offered direction and what the table allows.
 */
#include "webrtc/sdp/codec_match.hpp"

#include <algorithm>

#include "webrtc/sdp/fmtp.hpp"
#include "webrtc/sdp/h264_profile.hpp"
#include "webrtc/sdp/text.hpp"

namespace webrtc::sdp {
namespace {

bool IsRtx(std::string_view encodingName) { return EqualsIgnoreCase(encodingName, "rtx"); }

std::vector<RTCPFeedback> CommonFeedback(const std::vector<RTCPFeedback>& ours,
                                         const std::vector<RTCPFeedback>& theirs) {
  std::vector<RTCPFeedback> out;
  for (const RTCPFeedback& fb : ours) {
    const bool offered = std::any_of(theirs.begin(), theirs.end(),
                                     [&](const RTCPFeedback& t) { return SameFeedback(fb, t); });
    if (offered) out.push_back(fb);
  }
  return out;
}

RTPCodecParameters Negotiated(const MediaFormat& offered, const RTPCodecCapability& ours) {
  RTPCodecParameters out;
  out.capability = ours;
  // Keeps our feedback order, dropping entries the offer did not list for this format.
  out.capability.rtcpFeedback = CommonFeedback(ours.rtcpFeedback, offered.feedback);
  out.payloadType = offered.payloadType;
  return out;
}

// Reads apt from the fmtp line; a missing apt or one above 127 gives nullopt.
std::optional<PayloadType> Apt(const MediaFormat& f) {
  const FmtpParams params = FmtpParams::Parse(f.fmtp);
  const auto apt = params.Get("apt");
  if (!apt) return std::nullopt;
  const auto pt = ParseUnsigned<unsigned>(*apt);
  if (!pt || *pt > 127) return std::nullopt;
  return static_cast<PayloadType>(*pt);
}

}  // namespace

bool CodecMatches(const MediaFormat& offered, const RTPCodecCapability& ours, MediaKind kind) {
  const std::string_view name = EncodingName(ours.mimeType);
  if (!EqualsIgnoreCase(offered.encodingName, name)) return false;
  if (offered.clockRate != ours.clockRate) return false;
  if (kind == MediaKind::Audio) {
    // A missing channel count means one. PCMU offered with 0 channels matches ours with 1. Video
    // skips this check.
    const uint16_t offeredChannels = offered.channels == 0 ? 1 : offered.channels;
    const uint16_t ourChannels = ours.channels == 0 ? 1 : ours.channels;
    if (offeredChannels != ourChannels) return false;
  }
  // Only H264 also compares fmtp; other codecs match on name, rate and channels alone.
  if (EqualsIgnoreCase(name, "H264")) return H264FmtpMatch(offered.fmtp, ours.sdpFmtpLine);
  return true;
}

std::vector<RTPCodecParameters> MatchCodecs(const MediaDescription& offered,
                                            const CodecTable& table, MediaKind kind) {
  const auto& ours = table.Codecs(kind);
  std::vector<std::optional<RTPCodecParameters>> matched(offered.codecs.size());
  std::vector<PayloadType> primaries;
  for (size_t i = 0; i < offered.codecs.size(); ++i) {
    const MediaFormat& f = offered.codecs[i];
    if (IsRtx(f.encodingName)) continue;
    for (const RTPCodecParameters& codec : ours) {
      if (IsRtx(EncodingName(codec.capability.mimeType))) continue;
      if (!CodecMatches(f, codec.capability, kind)) continue;
      matched[i] = Negotiated(f, codec.capability);
      primaries.push_back(f.payloadType);
      // The first local codec in table order wins.
      break;
    }
  }
  // Retransmission formats follow the codecs they repair, wherever they stand in the offer.
  for (size_t i = 0; i < offered.codecs.size(); ++i) {
    const MediaFormat& f = offered.codecs[i];
    const auto apt = IsRtx(f.encodingName) ? Apt(f) : std::nullopt;
    // With offered 96 VP8 and 97 rtx apt=96, format 97 is kept once 96 matched. An rtx with
    // apt=100 and no matched 100 is dropped.
    if (!apt || std::find(primaries.begin(), primaries.end(), *apt) == primaries.end()) continue;
    for (const RTPCodecParameters& codec : ours) {
      if (!IsRtx(EncodingName(codec.capability.mimeType)) ||
          codec.capability.clockRate != f.clockRate) {
        continue;
      }
      matched[i] = Negotiated(f, codec.capability);
      // Our fmtp line is replaced with just apt pointing at the offered primary.
      matched[i]->capability.sdpFmtpLine = "apt=" + std::to_string(*apt);
      break;
    }
  }
  std::vector<RTPCodecParameters> out;
  for (auto& m : matched) {
    if (m) out.push_back(std::move(*m));
  }
  return out;
}

std::vector<RTPHeaderExtensionParameter> MatchHeaderExtensions(const MediaDescription& offered,
                                                               const CodecTable& table,
                                                               MediaKind kind,
                                                               Direction direction) {
  std::vector<RTPHeaderExtensionParameter> out;
  for (const ExtMap& ext : offered.extmaps) {
    // Skips ids above 255, such as the 4096 to 4351 placeholders, and extmaps offered as inactive.
    if (ext.id > 255 || ext.direction == Direction::Inactive) continue;
    if (!table.AllowsHeaderExtension(ext.uri, kind, direction)) continue;
    // The first extmap wins on a repeated URI or id. Offered "1 urn:a" and "1 urn:b" keep only
    // urn:a.
    const bool seen = std::any_of(out.begin(), out.end(), [&](const auto& e) {
      return e.uri == ext.uri || e.id == ext.id;
    });
    if (!seen) out.push_back({ext.uri, ext.id});
  }
  return out;
}

}  // namespace webrtc::sdp
