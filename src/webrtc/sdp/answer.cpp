/*
 * Builds an SDP answer from a parsed offer, in a fixed order. First the caller's transport and
 * tracks are checked, and local candidates are parsed. Next each m-line is negotiated on its own.
 * Then everything outside the one bundle transport is rejected. After that the remote transport
 * comes from the first accepted m-line, and the accepted m-lines get header extensions, remote
 * streams and simulcast rids. Finally the text is written by WriteAnswer. Any failure returns an
 * error, and no partial answer is produced; an m-line that merely cannot be used is marked
 * rejected instead.
 */
#include "webrtc/sdp/answer.hpp"

#include <algorithm>

#include "webrtc/sdp/answer_writer.hpp"
#include "webrtc/sdp/codec_match.hpp"
#include "webrtc/sdp/negotiation.hpp"

namespace webrtc::sdp {
namespace {

using detail::CarriesSRTP;

// Accepts or rejects one m-line on its own merits (bundling is decided afterwards).
base::Result<NegotiatedMedia> NegotiateMedia(const MediaDescription& m, size_t index,
                                             const CodecTable& table,
                                             const AnswerOptions& options) {
  NegotiatedMedia nm;
  nm.index = index;
  nm.mid = m.mid;
  nm.media = m.media;
  nm.kind = m.kind;
  // Starts rejected; only the codec match below turns an m-line into accepted.
  nm.rejected = true;
  const MediaPlan* plan =
      index < options.plans.size() && options.plans[index] ? &*options.plans[index] : nullptr;
  // A kind mismatch fails the whole answer rather than rejecting the m-line, because it is a
  // caller error.
  if (plan && plan->send && m.kind && plan->send->kind != *m.kind) {
    return base::Fail("a " + std::string(ToString(plan->send->kind)) +
                      " track cannot be sent on the " + m.media + " m-line " +
                      std::to_string(index));
  }
  if (!plan || m.rejected || !m.kind || m.dataChannel || !CarriesSRTP(m) || !m.rtcpMux) {
    return nm;
  }
  nm.codecs = MatchCodecs(m, table, *m.kind);
  if (nm.codecs.empty()) return nm;
  nm.rejected = false;
  nm.rtcpRsize = m.rtcpRsize;
  // We send only if the plan has a track and the offer can receive, and we receive only if the
  // plan wants to and the offer sends. Example: a send-only plan against a sendonly offer gives
  // inactive.
  nm.direction = MakeDirection(plan->send && Receives(m.direction),
                               plan->receive && Sends(m.direction));
  if (Sends(nm.direction)) nm.localTrack = plan->send;
  if (!m.msids.empty()) nm.remoteMsid = m.msids.front();
  return nm;
}

// The rids of the offer's simulcast send list that are also declared with a=rid send.
std::vector<std::string> OfferedRids(const MediaDescription& m) {
  std::vector<std::string> out;
  if (!m.simulcast) return out;
  for (const auto& stream : m.simulcast->send) {
    for (const SimulcastLayer& layer : stream) {
      const bool declared = std::any_of(m.rids.begin(), m.rids.end(), [&](const Rid& r) {
        // A rid listed in a=simulcast but not declared as a=rid send is left out.
        return r.id == layer.rid && r.direction == Direction::SendOnly;
      });
      if (declared) out.push_back(layer.rid);
    }
  }
  return out;
}

// One transport only: the BUNDLE group holding the first accepted m-line, or without BUNDLE
// that m-line alone. Everything else is rejected.
std::vector<std::string> ApplyBundle(const SessionDescription& offer,
                                     std::vector<NegotiatedMedia>& media) {
  auto first = std::find_if(media.begin(), media.end(), [](const auto& m) { return !m.rejected; });
  if (first == media.end()) return {};
  const std::vector<std::string>* group = nullptr;
  for (const auto& g : offer.bundleGroups) {
    // An empty mid never matches a group. If several groups hold the mid, the last one listed is
    // used.
    if (!first->mid.empty() && std::find(g.begin(), g.end(), first->mid) != g.end()) group = &g;
  }
  std::vector<std::string> mids;
  for (auto it = media.begin(); it != media.end(); ++it) {
    if (it->rejected) continue;
    const bool inGroup = group && std::find(group->begin(), group->end(), it->mid) != group->end();
    // The first accepted m-line is always kept, even without a group. With no group, every later
    // accepted m-line is rejected.
    if (it != first && !inGroup) {
      it->rejected = true;
      continue;
    }
    // Mids are collected only with a group, so without BUNDLE the list stays empty and no a=group
    // line is written.
    if (group) mids.push_back(it->mid);
  }
  return mids;
}

// Drops the codecs, direction and track that NegotiateMedia may have set before ApplyBundle
// rejected the m-line. The returned session then keeps only its identity fields.
void RejectFully(NegotiatedMedia& m) {
  NegotiatedMedia r;
  r.index = m.index;
  r.mid = m.mid;
  r.media = m.media;
  r.kind = m.kind;
  r.rejected = true;
  m = std::move(r);
}

base::Status CheckTracks(const AnswerOptions& options) {
  for (const auto& plan : options.plans) {
    if (!plan || !plan->send) continue;
    if (auto s = detail::CheckLocalTrack(*plan->send); !s) return s;
  }
  return {};
}

base::Status CheckOptions(const AnswerOptions& options, std::vector<Candidate>& local) {
  // Also fills `local` with the parsed candidates that the writer later places on every accepted
  // m-line.
  if (auto s = detail::CheckLocalTransport(options.iceUfrag, options.icePwd, options.fingerprint,
                                           options.candidates, local);
      !s) {
    return s;
  }
  return CheckTracks(options);
}

// Transport values come from the first accepted m-line (the bundle transport).
base::Status FillTransport(const SessionDescription& offer, NegotiatedSession& session) {
  const NegotiatedMedia& first =
      *std::find_if(session.media.begin(), session.media.end(), [](const auto& m) { return !m.rejected; });
  const MediaDescription& t = offer.media[first.index];
  if (t.iceUfrag.empty() || t.icePwd.empty()) {
    return base::Fail("offer has no ICE credentials (a=ice-ufrag and a=ice-pwd)");
  }
  if (t.fingerprints.empty()) return base::Fail("offer has no DTLS fingerprint (a=fingerprint)");
  // An offer without a=setup is treated as actpass, which makes us passive.
  const SetupRole remote = t.setup.value_or(SetupRole::ActPass);
  if (remote == SetupRole::HoldConn) return base::Fail("offer asks for a=setup:holdconn");
  // As DTLS server we pick the SRTP profile; only a passive offerer makes us the client.
  detail::SetRemoteTransport(session, offer, t, remote,
                             remote == SetupRole::Passive ? SetupRole::Active : SetupRole::Passive);
  return {};
}

}  // namespace

base::Result<Answer> CreateAnswer(const SessionDescription& offer, const CodecTable& table,
                                  const AnswerOptions& options) {
  if (offer.media.empty()) return base::Fail("offer has no media");
  std::vector<Candidate> local;
  // The options are checked before any m-line is looked at, so bad credentials fail even for an
  // offer with no usable media.
  if (auto s = CheckOptions(options, local); !s) return std::unexpected(s.error());

  Answer answer;
  NegotiatedSession& session = answer.negotiated;
  for (size_t i = 0; i < offer.media.size(); ++i) {
    auto nm = NegotiateMedia(offer.media[i], i, table, options);
    if (!nm) return std::unexpected(nm.error());
    session.media.push_back(std::move(*nm));
  }
  session.bundleMids = ApplyBundle(offer, session.media);
  const bool any = std::any_of(session.media.begin(), session.media.end(),
                               [](const auto& m) { return !m.rejected; });
  // ApplyBundle never rejects the first accepted m-line, so this is the same as asking whether
  // NegotiateMedia accepted any.
  if (!any) return base::Fail("no media in the offer could be negotiated");
  if (auto s = FillTransport(offer, session); !s) return std::unexpected(s.error());

  for (NegotiatedMedia& nm : session.media) {
    if (nm.rejected) {
      RejectFully(nm);
      continue;
    }
    const MediaDescription& m = offer.media[nm.index];
    nm.headerExtensions = MatchHeaderExtensions(m, table, *nm.kind, nm.direction);
    nm.extensionIDs = detail::KnownIDs(nm.headerExtensions);
    if (Receives(nm.direction)) {
      nm.remoteStreams = detail::RemoteStreams(m);
      // Remote streams and rids are filled only when we receive. Rids also require
      // acceptSimulcast; otherwise no a=rid or a=simulcast lines are written.
      if (options.acceptSimulcast) nm.remoteRids = OfferedRids(m);
    }
  }
  answer.sessionID = options.sessionID != 0 ? options.sessionID : detail::RandomSessionID();
  answer.sdp = WriteAnswer(offer, session, options, local, answer.sessionID);
  return answer;
}

}  // namespace webrtc::sdp
