#pragma once
// The WHIP publisher: replays the pre-encoded clip in real time, cut into RTP once by the
// stack's own VP8 payloader and paced like a browser's sender, plus one fixed Opus packet
// every 20 ms. A key-frame request makes it jump to the
// clip's next key frame (at most twice a second), as a real encoder would answer it.
#include <chrono>
#include <string>

#include "session.hpp"

namespace fanout {

struct PublisherOptions {
  Endpoint endpoint;
  std::string room;
  std::string token;
  std::string clip;
  double pacingFactor = 2.5;  // x the clip's mean bitrate; 0 sends each frame at once
  std::chrono::seconds maxDuration{1800};  // stops by itself; also on EOF of stdin
};

// Prints one JSON line when publishing starts and one with its counters at the end.
int RunPublisher(const PublisherOptions& options);

}  // namespace fanout
