#pragma once
// Sends a run of datagrams to one destination with as few system calls as the kernel allows:
// equal-sized datagrams (the last of a run may be shorter) leave in one sendmsg with UDP
// segmentation offload, anything else in one sendmmsg. A frame's packets to one viewer are
// equal-sized by construction, so a frame usually costs one call.
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace webrtc::ice {

class BatchSender {
 public:
  // The kernel's limit on segments in one offloaded send.
  static constexpr size_t kMaxSegments = 64;

  BatchSender() = default;
  // fd is borrowed: the caller keeps it open while this sender points at it.
  BatchSender(int fd, const sockaddr* destination, socklen_t length);

  bool Valid() const { return fd_ >= 0; }
  void Reset() { fd_ = -1; }
  int Fd() const { return fd_; }

  // Number of datagrams handed to the kernel, in order; the rest failed (a full socket
  // buffer drops them, as a single send would).
  size_t Send(std::span<const std::span<const uint8_t>> datagrams);

  // Turns segmentation offload off, as happens by itself when the kernel refuses it.
  void DisableOffload() { offload_ = false; }
  bool OffloadEnabled() const { return offload_; }

 private:
  size_t SendRun(std::span<const std::span<const uint8_t>> run);
  size_t SendEach(std::span<const std::span<const uint8_t>> datagrams);

  int fd_ = -1;
  sockaddr_storage destination_{};
  socklen_t length_ = 0;
  bool offload_ = true;
};

}  // namespace webrtc::ice
