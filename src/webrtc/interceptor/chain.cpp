/*
 * Runs an ordered list of interceptor stages over one connection's RTP and RTCP. Incoming packets
 * and stream bindings visit the stages in the order they were added, and outgoing RTP visits them
 * in reverse. Every outgoing RTCP compound, whether from the caller or from a stage through
 * Output, is parsed once and shown to each stage before it reaches the sink. Each entry point
 * records its time in now_, so RTCP a stage sends during the call is processed at that time.
 * Registry builds a chain by asking each factory, in order, for one stage.
 */
#include "webrtc/interceptor/interceptor.hpp"

#include <algorithm>

namespace webrtc::interceptor {

bool StreamInfo::HasFeedback(std::string_view type, std::string_view parameter) const {
  return std::any_of(rtcpFeedback.begin(), rtcpFeedback.end(), [&](const RTCPFeedback& f) {
    // Both fields must match, so asking for ("nack", "") does not match an entry of "nack pli".
    return EqualsIgnoreCase(f.type, type) && EqualsIgnoreCase(f.parameter, parameter);
  });
}

// The difference between system_clock and the chain's Clock epochs at this moment, in system_clock
// units. The two clocks are read one after the other, so the result is only as exact as the gap
// between the reads.
std::chrono::system_clock::duration ChainContext::WallOffsetNow() {
  const auto wall = std::chrono::system_clock::now().time_since_epoch();
  const auto mono = std::chrono::duration_cast<std::chrono::system_clock::duration>(
      Clock::now().time_since_epoch());
  return wall - mono;
}

// Stands between the stages and the connection: stage RTCP is shown to every stage's
// OnOutgoingRTCP (statistics, RTT bookkeeping) before it leaves.
class Chain::Output final : public OutputListener {
 public:
  explicit Output(Chain& chain) : chain_(chain) {}
  void SendRTCP(std::span<const uint8_t> compound) override {
    // While a stream is being bound, later stages have not seen it yet: hold what the
    // earlier ones send until every stage knows the stream.
    if (holding) {
      held.emplace_back(compound.begin(), compound.end());
      return;
    }
    // Routed back through the chain so that every stage, the sender included, sees the compound,
    // stamped with the time of the call in progress.
    chain_.SendRTCP(compound, chain_.now_);
  }
  void ResendRTP(std::span<const uint8_t> packet) override {
    // Retransmissions bypass the stages and go straight to the sink; with no sink they are
    // dropped.
    if (chain_.sink_ != nullptr) chain_.sink_->ResendRTP(packet);
  }

  bool holding = false;
  std::vector<std::vector<uint8_t>> held;

 private:
  Chain& chain_;
};

// Binding is rare, so holding copies there costs nothing that matters.
template <class F>
void Chain::Binding(F&& bind) {
  output_->holding = true;
  bind();
  output_->holding = false;
  // Moved out and then cleared, because a moved-from vector is valid but its contents are
  // unspecified.
  auto held = std::move(output_->held);
  output_->held.clear();
  for (const auto& rtcp : held) SendRTCP(rtcp, now_);
}

Chain::Chain(ChainContext context)
    : sink_(context.output), output_(std::make_unique<Output>(*this)), stage_context_(context) {
  // sink_ keeps the caller's output, while stages get a context whose output is the Output, so
  // their RTCP comes back through the chain.
  stage_context_.output = output_.get();
}

Chain::~Chain() = default;

void Chain::Add(std::unique_ptr<Interceptor> stage) {
  // Null stages are skipped, so every entry in stages_ can be called without a check.
  if (stage) stages_.push_back(std::move(stage));
}

void Chain::BindRemoteStream(const StreamInfo& info, Time now) {
  now_ = now;
  Binding([&] {
    for (auto& s : stages_) s->BindRemoteStream(info, now);
  });
}

void Chain::UnbindRemoteStream(uint32_t ssrc) {
  for (auto& s : stages_) s->UnbindRemoteStream(ssrc);
}

void Chain::BindLocalStream(const StreamInfo& info, Time now) {
  now_ = now;
  Binding([&] {
    for (auto& s : stages_) s->BindLocalStream(info, now);
  });
}

void Chain::UnbindLocalStream(uint32_t ssrc) {
  for (auto& s : stages_) s->UnbindLocalStream(ssrc);
}

void Chain::OnIncomingRTP(const rtp::PacketView& packet, Time arrival) {
  now_ = arrival;
  for (auto& s : stages_) s->OnIncomingRTP(packet, arrival);
}

void Chain::OnIncomingRTCP(std::span<const uint8_t> compound, Time arrival) {
  now_ = arrival;
  // incoming_ is reused and cleared for each compound, so what stages see in it lasts only until
  // the next incoming compound.
  ParseCompound(compound, incoming_);
  for (auto& s : stages_) s->OnIncomingRTCP(incoming_, arrival);
}

bool Chain::OnOutgoingRTP(OutgoingRTP& packet, Time now) {
  now_ = now;
  auto view = rtp::PacketView::Parse(packet.Bytes());
  // A packet that does not parse as RTP is refused before any stage sees it, and the caller gets
  // false.
  if (!view) return false;
  packet.view = *view;
  // Reverse order: the stage added last sees outgoing RTP first.
  for (auto it = stages_.rbegin(); it != stages_.rend(); ++it) (*it)->OnOutgoingRTP(packet, now);
  return true;
}

void Chain::WriteRTCP(std::span<const uint8_t> compound, Time now) {
  now_ = now;
  SendRTCP(compound, now);
}

void Chain::SendRTCP(std::span<const uint8_t> compound, Time now) {
  ParseCompound(compound, outgoing_);
  for (auto& s : stages_) s->OnOutgoingRTCP(outgoing_, now);
  if (sink_ != nullptr) sink_->SendRTCP(compound);
}

void Chain::OnTick(Time now) {
  now_ = now;
  for (auto& s : stages_) s->OnTick(now);
}

Time Chain::NextDeadline() const {
  Time next = Time::max();
  // Time::max() means no deadline; a chain with no stages returns it too.
  for (const auto& s : stages_) next = std::min(next, s->NextDeadline());
  return next;
}

void Registry::Add(std::shared_ptr<InterceptorFactory> factory) {
  if (factory) factories_.push_back(std::move(factory));
}

base::Result<std::unique_ptr<Chain>> Registry::Build(ChainContext context) const {
  if (context.output == nullptr) return base::Fail("processing chain needs an output");
  auto chain = std::make_unique<Chain>(context);
  for (const auto& factory : factories_) {
    auto stage = factory->NewInterceptor(chain->StageContext());
    // The first failing factory ends the build: its error is returned and the partly built chain
    // is discarded.
    if (!stage) return std::unexpected(std::move(stage.error()));
    chain->Add(std::move(*stage));
  }
  return chain;
}

}  // namespace webrtc::interceptor
