#pragma once
// Matching an offered m-line against the codec table.
#include <vector>

#include "webrtc/sdp/codec.hpp"
#include "webrtc/sdp/session_description.hpp"

namespace webrtc::sdp {

// Same codec: name (case-insensitive), clock rate and channels (absent counts as one for
// audio; not compared for video); for H.264 also packetization-mode and profile.
bool CodecMatches(const MediaFormat& offered, const RTPCodecCapability& ours, MediaKind kind);

// The offered formats that the table has, in offer order: each with the offer's payload
// type, our MIME type, rate, channels and fmtp, and the feedback both sides list (in our
// order). An rtx format matches a table rtx codec when its apt names a matched payload type.
std::vector<RTPCodecParameters> MatchCodecs(const MediaDescription& offered,
                                            const CodecTable& table, MediaKind kind);

// The offered extensions that the table allows for the kind and direction, with the offer's
// ids, in offer order.
std::vector<RTPHeaderExtensionParameter> MatchHeaderExtensions(const MediaDescription& offered,
                                                               const CodecTable& table,
                                                               MediaKind kind,
                                                               Direction direction);

}  // namespace webrtc::sdp
