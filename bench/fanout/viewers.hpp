#pragma once
// N WHEP viewers in one process. Each counts what it receives per track, checks RTP sequence
// gaps, and notes when its first key frame arrived. Packets reach the counters only after
// SRTP authentication and decryption by the stack, so every counted packet was decrypted.
//
// Driven by lines on stdin, each answered by one JSON line on stdout:
//   add N    connect viewers until N exist; answers once they have their first key frame
//            (or the wait expired)
//   snap     cumulative counters of every viewer, plus this process's CPU seconds
//   quit     (or EOF) close everything and exit
#include <chrono>
#include <string>

#include "session.hpp"

namespace fanout {

struct ViewerOptions {
  Endpoint endpoint;
  std::string room;
  std::string token;
  size_t workers = 1;
  size_t connectors = 8;  // WHEP exchanges in flight
  ChainKind chain = ChainKind::Light;
  std::chrono::seconds keyFrameWait{8};
  int receiveBuffer = 4 << 20;  // SO_RCVBUF asked for each UDP socket; 0 leaves the default
  std::chrono::seconds maxDuration{1800};  // the process exits by itself after this
};

int RunViewers(const ViewerOptions& options);

}  // namespace fanout
