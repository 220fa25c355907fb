/*
 * Splits a compound RTCP packet into typed lists by packet type and feedback format, reusing one
 * CompoundRTCP between calls. Types and formats with no parser are counted in unknown, and packets
 * their parser rejects are counted in invalid. A reader that stopped on bad framing sets
 * truncated.
 */
#include "webrtc/interceptor/interceptor.hpp"

namespace webrtc::interceptor {
namespace {

// Appends the parsed packet, or counts it as invalid.
template <class T, class Vec>
void Take(const rtcp::CommonHeader& h, Vec& into, size_t& invalid) {
  // A packet that fails to parse is dropped and counted, and reading goes on with the next one.
  if (auto parsed = T::Parse(h)) {
    into.push_back(std::move(*parsed));
  } else {
    ++invalid;
  }
}

}  // namespace

void CompoundRTCP::Clear() {
  senderReports.clear();
  receiverReports.clear();
  nacks.clear();
  plis.clear();
  firs.clear();
  transportFeedback.clear();
  unknown = 0;
  invalid = 0;
  truncated = false;
}

// Counters and truncated are not considered, so a compound holding only unknown or invalid packets
// counts as empty.
bool CompoundRTCP::Empty() const {
  return senderReports.empty() && receiverReports.empty() && nacks.empty() && plis.empty() &&
         firs.empty() && transportFeedback.empty();
}

void ParseCompound(std::span<const uint8_t> data, CompoundRTCP& out) {
  // Cleared first, so lists from the previous compound never mix into this one.
  out.Clear();
  rtcp::CompoundReader reader(data);
  while (auto h = reader.Next()) {
    switch (h->type) {
      case rtcp::kSenderReport:
        Take<rtcp::SenderReport>(*h, out.senderReports, out.invalid);
        break;
      case rtcp::kReceiverReport:
        Take<rtcp::ReceiverReport>(*h, out.receiverReports, out.invalid);
        break;
      case rtcp::kRtpFeedback:
        // In feedback packets the header's count field carries the format, so it picks the parser.
        // For example, RTP feedback with Nack::kFmt goes to nacks.
        if (h->count == rtcp::Nack::kFmt) {
          Take<rtcp::Nack>(*h, out.nacks, out.invalid);
        } else if (h->count == rtcp::TransportFeedback::kFmt) {
          Take<rtcp::TransportFeedback>(*h, out.transportFeedback, out.invalid);
        } else {
          ++out.unknown;
        }
        break;
      case rtcp::kPayloadFeedback:
        if (h->count == rtcp::Pli::kFmt) {
          Take<rtcp::Pli>(*h, out.plis, out.invalid);
        } else if (h->count == rtcp::Fir::kFmt) {
          Take<rtcp::Fir>(*h, out.firs, out.invalid);
        } else {
          ++out.unknown;
        }
        break;
      default:
        ++out.unknown;
    }
  }
  // Set after the loop, so packets read before the bad framing are kept.
  out.truncated = reader.Malformed();
}

}  // namespace webrtc::interceptor
