/*
 * Supplies small implementations of the WebRTC interfaces for room tests. The remote track reports
 * a fixed kind and SSRC. The peer connection counts Close calls, returns preset receiver tracks
 * and records every RTCP write, with an optional number of writes that fail. The local sample and
 * RTP tracks accept every write. Tests read closes and Attempts to see what the code under test
 * did.
 */
#pragma once
// Recording stand-ins for the WebRTC stack's connections and tracks.
#include <atomic>
#include <mutex>
#include <vector>

#include "webrtc/peer.hpp"
#include "webrtc/track.hpp"

namespace fakes {

class RemoteTrack : public webrtc::TrackRemote {
 public:
  RemoteTrack(webrtc::MediaKind kind, uint32_t ssrc) : kind_(kind), ssrc_(ssrc) {}
  webrtc::MediaKind Kind() const override { return kind_; }
  uint32_t SSRC() const override { return ssrc_; }

 private:
  webrtc::MediaKind kind_;
  uint32_t ssrc_;
};

class PeerConnection : public webrtc::PeerConnection {
 public:
  explicit PeerConnection(std::vector<std::shared_ptr<webrtc::TrackRemote>> tracks = {})
      : tracks_(std::move(tracks)) {}

  // Close counts the call and always returns a failure, so callers meet an error that they must
  // tolerate.
  base::Status Close() override {
    ++closes;
    return base::Fail("already closed");  // errors of Close are ignored by callers
  }
  std::vector<std::shared_ptr<webrtc::TrackRemote>> ReceiverTracks() const override { return tracks_; }
  // Every write is recorded whether it fails or not, so Attempts also shows retries. A failing
  // write uses up one of the remaining failures and returns an error.
  base::Status WriteRTCP(std::span<const uint8_t> packet) override {
    std::lock_guard lk(mu_);
    const bool fail = failing_writes_ > 0;
    if (fail) --failing_writes_;
    attempts_.emplace_back(packet.begin(), packet.end());
    if (fail) return base::Fail("connection closed", "closed");
    return {};
  }

  // The next n writes fail.
  void FailWrites(int n) {
    // Replaces any remaining count rather than adding to it.
    std::lock_guard lk(mu_);
    failing_writes_ = n;
  }
  // Returns a copy taken under the lock, so a caller can read while other threads are still
  // writing.
  std::vector<std::vector<uint8_t>> Attempts() const {
    std::lock_guard lk(mu_);
    return attempts_;
  }

  // Atomic, so the test can read it while another thread calls Close.
  std::atomic<int> closes{0};

 private:
  std::vector<std::shared_ptr<webrtc::TrackRemote>> tracks_;
  // Mutable so that the const Attempts can lock it.
  mutable std::mutex mu_;
  int failing_writes_ = 0;
  std::vector<std::vector<uint8_t>> attempts_;
};

// Shared base for both kinds of local track: the given ID, the stream ID "stream" and the given
// kind.
template <class Base>
class LocalTrack : public Base {
 public:
  LocalTrack(std::string id, webrtc::MediaKind kind) : id_(std::move(id)), stream_("stream"), kind_(kind) {}
  const std::string& ID() const override { return id_; }
  const std::string& StreamID() const override { return stream_; }
  webrtc::MediaKind Kind() const override { return kind_; }

 private:
  std::string id_, stream_;
  webrtc::MediaKind kind_;
};
class SampleTrack : public LocalTrack<webrtc::LocalSampleTrack> {
 public:
  using LocalTrack::LocalTrack;
  base::Status WriteSample(const webrtc::Sample&) override { return {}; }
};

class RTPTrack : public LocalTrack<webrtc::LocalRTPTrack> {
 public:
  using LocalTrack::LocalTrack;
  base::Status WriteRTP(const webrtc::rtp::PacketView&) override { return {}; }
};

}  // namespace fakes
