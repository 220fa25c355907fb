#pragma once
// The text of an answer once negotiation has decided everything.
#include <cstdint>
#include <string>
#include <vector>

#include "webrtc/sdp/answer.hpp"

namespace webrtc::sdp {

std::string WriteAnswer(const SessionDescription& offer, const NegotiatedSession& session,
                        const AnswerOptions& options, const std::vector<Candidate>& local,
                        uint64_t sessionID);

// "sha-256 AB:CD:..." as written in a=fingerprint.
std::string FormatFingerprint(const Fingerprint& fingerprint);

}  // namespace webrtc::sdp
