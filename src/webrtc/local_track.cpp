/*
 * Implements the stack's two local track kinds on a shared base that holds the codec, the IDs, the
 * media kind and the Fanout of bound receivers. An RTP track forwards each packet written to it as
 * it is. A sample track splits each media sample into payloads with a codec payloader, gives them
 * sequence numbers and a timestamp, and builds the RTP packets itself. Either kind copies the
 * bytes into one PacketBatch that the Fanout hands to its receivers. The factory functions return
 * these classes behind the public track interfaces, and SendCodec recovers the codec from such an
 * interface.
 */
#include "webrtc/local_track.hpp"

#include <openssl/rand.h>

#include <array>

#include "webrtc/codec/codecs.hpp"
#include "webrtc/codec/sample_numbering.hpp"

namespace webrtc {
namespace {

template <class T>
T RandomValue() {
  T v{};
  // Fills the value with random bytes; used for each sample track's first sequence number and
  // timestamp.
  RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v);
  return v;
}

template <class Interface>
class TrackBase : public Interface, public BindableTrack {
 public:
  TrackBase(RTPCodecCapability codec, std::string id, std::string streamID)
      : codec_(std::move(codec)), id_(std::move(id)), streamID_(std::move(streamID)) {
    // Any MIME type that does not start with audio/ is treated as video.
    kind_ = codec_.mimeType.starts_with("audio/") ? MediaKind::Audio : MediaKind::Video;
  }
  const std::string& ID() const override { return id_; }
  const std::string& StreamID() const override { return streamID_; }
  MediaKind Kind() const override { return kind_; }
  const RTPCodecCapability& Codec() const override { return codec_; }
  Fanout& Receivers() override { return receivers_; }

 protected:
  RTPCodecCapability codec_;
  std::string id_, streamID_;
  MediaKind kind_;
  Fanout receivers_;
};

class RTPTrack final : public TrackBase<LocalRTPTrack> {
 public:
  using TrackBase::TrackBase;

  base::Status WriteRTP(const rtp::PacketView& packet) override {
    // With no receivers the packet is dropped and success is returned, without copying anything.
    if (receivers_.Empty()) return {};
    auto batch = std::make_shared<PacketBatch>();
    batch->bytes.reserve(packet.Data().size());
    batch->Add(packet.Data());
    return receivers_.Send(std::move(batch));
  }
};

class SampleTrack final : public TrackBase<LocalSampleTrack> {
 public:
  SampleTrack(RTPCodecCapability codec, std::string id, std::string streamID,
              std::unique_ptr<codec::Payloader> payloader)
      : TrackBase(std::move(codec), std::move(id), std::move(streamID)),
        payloader_(std::move(payloader)),
        clockRate_(codec_.clockRate != 0 ? codec_.clockRate : 90000),
        numbering_(RandomValue<uint16_t>(), RandomValue<uint32_t>()) {}

  // Writers from several publisher tasks are serialized here; the lock is this track's own.
  base::Status WriteSample(const Sample& sample) override {
    std::lock_guard lock(mutex_);
    payloads_.Clear();
    // Each payload is limited so that it fits in kMaxSamplePacketSize together with the fixed RTP
    // header.
    if (auto s = payloader_->Packetize(sample.data, kMaxSamplePacketSize - rtp::kFixedHeaderSize, payloads_); !s) {
      return s;
    }
    // Numbered whether or not anyone listens, so that a viewer joining later sees one clock.
    const auto frame = numbering_.Next(sample.duration, sample.droppedBefore, clockRate_, payloads_.Count());
    // An empty payload list still advanced the numbering above, but nothing is sent for it.
    if (receivers_.Empty() || payloads_.Empty()) return {};
    auto batch = std::make_shared<PacketBatch>();
    std::array<uint8_t, kMaxSamplePacketSize> buffer{};
    batch->bytes.reserve(payloads_.Count() * kMaxSamplePacketSize);
    for (size_t i = 0; i < payloads_.Count(); ++i) {
      rtp::Packet p;
      // Packet i takes firstSequence + i, wrapping at 16 bits, so three payloads starting at 65535
      // get 65535, 0 and 1. All of them share the frame's timestamp, and only the last carries the
      // marker.
      p.SetSequenceNumber(static_cast<uint16_t>(frame.firstSequence + i));
      p.SetTimestamp(frame.timestamp);
      p.SetMarker(i + 1 == payloads_.Count());
      p.SetPayload(payloads_[i]);
      const size_t n = p.Serialize(buffer);
      // One packet that does not fit fails the whole frame, and none of the frame's packets are
      // sent.
      if (n == 0) return base::Fail("payload too large for one RTP packet");
      batch->Add(std::span(buffer).first(n));
    }
    return receivers_.Send(std::move(batch));
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<codec::Payloader> payloader_;
  const uint32_t clockRate_;
  codec::SampleNumbering numbering_;
  codec::PayloadList payloads_;  // reused between frames
};

}  // namespace

const RTPCodecCapability* SendCodec(const TrackLocal& track) {
  // Only tracks made here derive from BindableTrack, so for any other track the cast yields null.
  const auto* bindable = dynamic_cast<const BindableTrack*>(&track);
  return bindable != nullptr ? &bindable->Codec() : nullptr;
}

std::shared_ptr<LocalRTPTrack> NewLocalRTPTrack(RTPCodecCapability codec, std::string id,
                                                std::string streamID) {
  return std::make_shared<RTPTrack>(std::move(codec), std::move(id), std::move(streamID));
}

base::Result<std::shared_ptr<LocalSampleTrack>> NewLocalSampleTrack(RTPCodecCapability codec, std::string id,
                                                                    std::string streamID) {
  auto payloader = codec::NewPayloader(codec.mimeType);
  // NewPayloader gives null for a MIME type it has no payload format for.
  if (!payloader) return base::Fail("no RTP payloader for " + codec.mimeType);
  return NewLocalSampleTrack(std::move(codec), std::move(id), std::move(streamID), std::move(payloader));
}

std::shared_ptr<LocalSampleTrack> NewLocalSampleTrack(RTPCodecCapability codec, std::string id,
                                                      std::string streamID,
                                                      std::unique_ptr<codec::Payloader> payloader) {
  return std::make_shared<SampleTrack>(std::move(codec), std::move(id), std::move(streamID), std::move(payloader));
}

}  // namespace webrtc
