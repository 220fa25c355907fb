/*
 * Builds the default interceptor registry and registers, in the codec table, the RTCP feedback and
 * RTP header extensions that go with those stages. Each New...Factory wraps a stage type and its
 * settings in a FunctionFactory, which builds a fresh stage from the chain context every time a
 * chain is built. Factories are added in a fixed order, and that order becomes the stage order of
 * every chain the registry builds.
 */
#include "webrtc/interceptor/default_chain.hpp"

#include <functional>

#include "webrtc/interceptor/sender_report.hpp"
#include "webrtc/interceptor/statistics.hpp"

namespace webrtc::interceptor {
namespace {

// A factory from a function of the context: the stages need nothing else.
class FunctionFactory final : public InterceptorFactory {
 public:
  using Make = std::function<std::unique_ptr<Interceptor>(const ChainContext&)>;
  explicit FunctionFactory(Make make) : make_(std::move(make)) {}
  base::Result<std::unique_ptr<Interceptor>> NewInterceptor(const ChainContext& context) override {
    return make_(context);
  }

 private:
  Make make_;
};

template <class Stage, class... Settings>
std::shared_ptr<InterceptorFactory> Factory(Settings... settings) {
  return std::make_shared<FunctionFactory>(
      [=](const ChainContext& context) { return std::make_unique<Stage>(context, settings...); });
}

// Header extensions registered with this are offered for both sending and receiving.
const std::vector<Direction> kBothDirections = {Direction::SendOnly, Direction::RecvOnly};

}  // namespace

std::shared_ptr<InterceptorFactory> NewPLIGeneratorFactory(PLIGeneratorSettings s) { return Factory<PLIGenerator>(s); }
std::shared_ptr<InterceptorFactory> NewNackResponderFactory(NackResponderSettings s) { return Factory<NackResponder>(s); }
std::shared_ptr<InterceptorFactory> NewNackGeneratorFactory(NackGeneratorSettings s) { return Factory<NackGenerator>(s); }
std::shared_ptr<InterceptorFactory> NewReceiverReportFactory(ReportSettings s) { return Factory<ReceiverReporter>(s); }
std::shared_ptr<InterceptorFactory> NewSenderReportFactory(ReportSettings s) { return Factory<SenderReporter>(s); }
std::shared_ptr<InterceptorFactory> NewStatisticsFactory() { return Factory<StatisticsCollector>(); }
std::shared_ptr<InterceptorFactory> NewTWCCFactory(TWCCSettings s) { return Factory<TWCC>(s); }

base::Status RegisterDefaultInterceptors(CodecTable& table, Registry& registry) {
  // NACK and PLI feedback are registered for video only.
  table.RegisterFeedback(RTCPFeedback{"nack", ""}, MediaKind::Video);
  table.RegisterFeedback(RTCPFeedback{"nack", "pli"}, MediaKind::Video);
  registry.Add(NewNackResponderFactory());
  registry.Add(NewNackGeneratorFactory());

  registry.Add(NewReceiverReportFactory());
  registry.Add(NewSenderReportFactory());

  // These three extensions are registered for video only.
  for (std::string_view uri : {kMidExtensionURI, kRTPStreamIDExtensionURI, kRepairedRTPStreamIDExtensionURI}) {
    if (auto st = table.RegisterHeaderExtension({std::string(uri)}, MediaKind::Video, kBothDirections); !st) {
      // Returns at once: factories already added stay in the registry, and feedback already
      // registered stays in the table.
      return st;
    }
  }

  registry.Add(NewStatisticsFactory());

  for (MediaKind kind : {MediaKind::Video, MediaKind::Audio}) {
    // Unlike NACK, transport-cc feedback and its extension are registered for both media kinds,
    // before the TWCC stage is added.
    table.RegisterFeedback(RTCPFeedback{"transport-cc", ""}, kind);
    if (auto st = table.RegisterHeaderExtension({std::string(kTransportCCExtensionURI)}, kind, kBothDirections); !st) {
      return st;
    }
  }
  registry.Add(NewTWCCFactory());
  return {};
}

base::Result<Registry> DefaultChain(CodecTable& table) {
  Registry registry;
  // Added ahead of every stage that RegisterDefaultInterceptors adds, so in each chain it is the
  // first stage for incoming traffic and the last for outgoing RTP.
  registry.Add(NewPLIGeneratorFactory());
  // On failure the partly filled registry is discarded and only the error is returned.
  if (auto st = RegisterDefaultInterceptors(table, registry); !st) return std::unexpected(std::move(st.error()));
  return registry;
}

}  // namespace webrtc::interceptor
