#pragma once
// Factories for the standard stages and the registration that puts them, with the feedback
// and header extensions they need, on a codec table and a chain registry.
#include <memory>

#include "base/error.hpp"
#include "webrtc/interceptor/interceptor.hpp"
#include "webrtc/interceptor/nack_generator.hpp"
#include "webrtc/interceptor/nack_responder.hpp"
#include "webrtc/interceptor/pli_generator.hpp"
#include "webrtc/interceptor/receiver_report.hpp"
#include "webrtc/interceptor/twcc.hpp"
#include "webrtc/sdp/codec.hpp"

namespace webrtc::interceptor {

std::shared_ptr<InterceptorFactory> NewPLIGeneratorFactory(PLIGeneratorSettings settings = {});
std::shared_ptr<InterceptorFactory> NewNackResponderFactory(NackResponderSettings settings = {});
std::shared_ptr<InterceptorFactory> NewNackGeneratorFactory(NackGeneratorSettings settings = {});
std::shared_ptr<InterceptorFactory> NewReceiverReportFactory(ReportSettings settings = {});
std::shared_ptr<InterceptorFactory> NewSenderReportFactory(ReportSettings settings = {});
std::shared_ptr<InterceptorFactory> NewStatisticsFactory();
std::shared_ptr<InterceptorFactory> NewTWCCFactory(TWCCSettings settings = {});

// In this order: "nack" and "nack pli" on video with the NACK responder and generator; the
// receiver- and sender-report stages; the mid, rtp-stream-id and repaired-rtp-stream-id
// header extensions on video; the statistics collector; "transport-cc" feedback and the
// transport-wide sequence number extension on video, then on audio, then the transport-wide
// feedback stage. Feedback already on a codec is not added twice (case-insensitive).
base::Status RegisterDefaultInterceptors(CodecTable& table, Registry& registry);

// A registry with the periodic PLI generator (3 s) first, then the default stages.
base::Result<Registry> DefaultChain(CodecTable& table);

}  // namespace webrtc::interceptor
