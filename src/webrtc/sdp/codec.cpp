/*
 * Implements the media-kind and direction helpers and the CodecTable, which records what a
 * connection may negotiate. A direction is treated as two flags, send and receive. Sends and
 * Receives split a direction apart, MakeDirection joins the flags again, and Reverse swaps them.
 * CodecTable keeps, for each kind, one list of codecs and one of header extensions, chosen by
 * Index. RegisterCodec checks payload types across both kinds, while feedback and extensions stay
 * per kind. RegisterFeedback touches only codecs already registered, so codecs must be registered
 * before the feedback meant for them.
 */
#include "webrtc/sdp/codec.hpp"

#include <algorithm>

namespace webrtc {

std::string_view ToString(MediaKind kind) {
  return kind == MediaKind::Audio ? "audio" : "video";
}

std::optional<MediaKind> ParseMediaKind(std::string_view name) {
  if (name == "audio") return MediaKind::Audio;
  if (name == "video") return MediaKind::Video;
  return std::nullopt;
}

std::string_view ToString(Direction direction) {
  switch (direction) {
    case Direction::SendRecv: return "sendrecv";
    case Direction::SendOnly: return "sendonly";
    case Direction::RecvOnly: return "recvonly";
    case Direction::Inactive: return "inactive";
  }
  // Reached only for a value outside the four enumerators.
  return "inactive";
}

std::optional<Direction> ParseDirection(std::string_view name) {
  if (name == "sendrecv") return Direction::SendRecv;
  if (name == "sendonly") return Direction::SendOnly;
  if (name == "recvonly") return Direction::RecvOnly;
  if (name == "inactive") return Direction::Inactive;
  return std::nullopt;
}

Direction Reverse(Direction direction) {
  // For SendOnly, Receives is false and Sends is true, so MakeDirection(false, true) gives
  // RecvOnly.
  return MakeDirection(Receives(direction), Sends(direction));
}

bool Sends(Direction direction) {
  return direction == Direction::SendRecv || direction == Direction::SendOnly;
}

bool Receives(Direction direction) {
  return direction == Direction::SendRecv || direction == Direction::RecvOnly;
}

Direction MakeDirection(bool send, bool receive) {
  if (send && receive) return Direction::SendRecv;
  if (send) return Direction::SendOnly;
  if (receive) return Direction::RecvOnly;
  return Direction::Inactive;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Only ASCII letters are folded; bytes above 0x7f must match exactly.
  auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; };
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool SameFeedback(const RTCPFeedback& a, const RTCPFeedback& b) {
  return EqualsIgnoreCase(a.type, b.type) && EqualsIgnoreCase(a.parameter, b.parameter);
}

std::string_view EncodingName(std::string_view mimeType) {
  const size_t slash = mimeType.find('/');
  // "audio/opus" gives "opus"; text without a slash is returned whole.
  return slash == std::string_view::npos ? mimeType : mimeType.substr(slash + 1);
}

namespace {

bool SameCodec(const RTPCodecCapability& a, const RTPCodecCapability& b) {
  // The fmtp line compares exactly and feedback is ignored. Re-registering a codec with other
  // feedback therefore counts as the same codec.
  return EqualsIgnoreCase(a.mimeType, b.mimeType) && a.clockRate == b.clockRate &&
         a.channels == b.channels && a.sdpFmtpLine == b.sdpFmtpLine;
}

}  // namespace

base::Status CodecTable::RegisterCodec(RTPCodecParameters codec, MediaKind kind) {
  // payloadType is 8 bits wide, so this rejects 128 to 255.
  if (codec.payloadType > 127) {
    return base::Fail("payload type " + std::to_string(codec.payloadType) + " is out of range");
  }
  // Both kinds are searched. With audio opus on 111, video VP8 on 111 fails, and so does the same
  // opus registered as video.
  for (MediaKind k : {MediaKind::Audio, MediaKind::Video}) {
    for (const RTPCodecParameters& existing : codecs_[Index(k)]) {
      if (existing.payloadType != codec.payloadType) continue;
      if (k == kind && SameCodec(existing.capability, codec.capability)) return {};
      return base::Fail("payload type " + std::to_string(codec.payloadType) +
                        " is already registered for " + existing.capability.mimeType);
    }
  }
  codecs_[Index(kind)].push_back(std::move(codec));
  return {};
}

void CodecTable::RegisterFeedback(const RTCPFeedback& feedback, MediaKind kind) {
  // Codecs registered later do not receive this entry.
  for (RTPCodecParameters& codec : codecs_[Index(kind)]) {
    auto& list = codec.capability.rtcpFeedback;
    const bool present = std::any_of(list.begin(), list.end(), [&](const RTCPFeedback& f) {
      return SameFeedback(f, feedback);
    });
    if (!present) list.push_back(feedback);
  }
}

base::Status CodecTable::RegisterHeaderExtension(RTPHeaderExtensionCapability extension,
                                                 MediaKind kind,
                                                 std::vector<Direction> allowedDirections) {
  if (extension.uri.empty()) return base::Fail("header extension uri is empty");
  for (HeaderExtension& existing : extensions_[Index(kind)]) {
    if (existing.capability.uri != extension.uri) continue;
    // An empty list means every direction. Once an entry is unrestricted it stays so, and
    // registering with an empty list makes it unrestricted. [SendOnly] followed by [RecvOnly]
    // gives [SendOnly, RecvOnly].
    if (existing.allowedDirections.empty()) return {};
    if (allowedDirections.empty()) {
      existing.allowedDirections.clear();
      return {};
    }
    for (Direction d : allowedDirections) {
      auto& allowed = existing.allowedDirections;
      if (std::find(allowed.begin(), allowed.end(), d) == allowed.end()) allowed.push_back(d);
    }
    return {};
  }
  extensions_[Index(kind)].push_back({std::move(extension), std::move(allowedDirections)});
  return {};
}

const std::vector<RTPCodecParameters>& CodecTable::Codecs(MediaKind kind) const {
  return codecs_[Index(kind)];
}

const std::vector<CodecTable::HeaderExtension>& CodecTable::HeaderExtensions(
    MediaKind kind) const {
  return extensions_[Index(kind)];
}

bool CodecTable::AllowsHeaderExtension(std::string_view uri, MediaKind kind,
                                       Direction direction) const {
  for (const HeaderExtension& ext : extensions_[Index(kind)]) {
    // Only the first entry for a URI is consulted; RegisterHeaderExtension keeps URIs unique per
    // kind.
    if (ext.capability.uri != uri) continue;
    const auto& allowed = ext.allowedDirections;
    if (allowed.empty()) return true;
    auto has = [&](Direction d) { return std::find(allowed.begin(), allowed.end(), d) != allowed.end(); };
    // Allowed [SendOnly] refuses RecvOnly, and [SendOnly, RecvOnly] accepts SendRecv. Inactive
    // reaches the switch only with a non-empty list, so it is accepted for any registered URI.
    if (has(direction) || has(Direction::SendRecv)) return true;
    switch (direction) {
      case Direction::SendRecv: return has(Direction::SendOnly) && has(Direction::RecvOnly);
      case Direction::Inactive: return !allowed.empty();
      default: return false;
    }
  }
  return false;
}

}  // namespace webrtc
