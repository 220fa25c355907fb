/*
 * Splits a batch into runs that can share one UDP segmentation offload send, using RunLength, and
 * sends each run with one sendmsg that carries the segment size. Sending stops at the first run
 * the kernel does not fully take. When the kernel refuses offload, offload_ is cleared, and that
 * run plus every later batch go through SendEach, which uses sendmmsg in chunks of up to
 * kMaxSegments.
 */
#include "webrtc/ice/batch_sender.hpp"

#include <netinet/udp.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#ifndef UDP_SEGMENT
// Defined here for system headers that do not declare it.
#define UDP_SEGMENT 103
#endif

namespace webrtc::ice {
namespace {

// Largest UDP payload of one offloaded send (IPv4 limit, which also fits IPv6).
constexpr size_t kMaxOffloadBytes = 65507;

// How many datagrams, from the first, can share one offloaded send: all of the first one's
// size, the last possibly shorter.
size_t RunLength(std::span<const std::span<const uint8_t>> datagrams) {
  // Example: sizes 1200, 1200, 1200, 800, 1200 give a run of 4, because the shorter 800 ends it. A
  // larger or empty datagram ends a run before being added, so 800 followed by 1200 is a run of 1.
  const size_t segment = datagrams[0].size();
  size_t n = 1;
  size_t bytes = segment;
  while (n < datagrams.size() && n < BatchSender::kMaxSegments) {
    const size_t next = datagrams[n].size();
    if (next > segment || next == 0 || bytes + next > kMaxOffloadBytes) break;
    bytes += next;
    ++n;
    if (next < segment) break;
  }
  return n;
}

}  // namespace

BatchSender::BatchSender(int fd, const sockaddr* destination, socklen_t length) {
  // Invalid arguments leave fd_ at -1, so Valid() is false and Send returns 0.
  if (fd < 0 || destination == nullptr || length == 0 || length > sizeof destination_) return;
  std::memcpy(&destination_, destination, length);
  length_ = length;
  fd_ = fd;
}

size_t BatchSender::Send(std::span<const std::span<const uint8_t>> datagrams) {
  if (fd_ < 0) return 0;
  if (!offload_) return SendEach(datagrams);
  size_t sent = 0;
  while (sent < datagrams.size()) {
    const auto rest = datagrams.subspan(sent);
    const size_t run = RunLength(rest);
    const size_t done = SendRun(rest.first(run));
    sent += done;
    // A partial run means the kernel refused, so later runs are not attempted and the datagrams
    // stay in order.
    if (done < run) break;
  }
  return sent;
}

size_t BatchSender::SendRun(std::span<const std::span<const uint8_t>> run) {
  std::array<iovec, kMaxSegments> iov{};
  for (size_t i = 0; i < run.size(); ++i) {
    iov[i] = {const_cast<uint8_t*>(run[i].data()), run[i].size()};
  }
  msghdr msg{};
  msg.msg_name = &destination_;
  msg.msg_namelen = length_;
  msg.msg_iov = iov.data();
  msg.msg_iovlen = run.size();
  alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(uint16_t))> control{};
  // A single datagram needs no segment size and goes out as an ordinary sendmsg.
  if (run.size() > 1) {
    msg.msg_control = control.data();
    msg.msg_controllen = control.size();
    cmsghdr* cm = CMSG_FIRSTHDR(&msg);
    cm->cmsg_level = SOL_UDP;
    cm->cmsg_type = UDP_SEGMENT;
    cm->cmsg_len = CMSG_LEN(sizeof(uint16_t));
    const auto segment = static_cast<uint16_t>(run[0].size());
    std::memcpy(CMSG_DATA(cm), &segment, sizeof segment);
  }
  // MSG_DONTWAIT makes a full buffer fail instead of blocking the worker; a run counts as either
  // fully sent or not sent at all.
  if (::sendmsg(fd_, &msg, MSG_DONTWAIT | MSG_NOSIGNAL) >= 0) return run.size();
  // A kernel or device without offload says so with one of these; from then on each
  // datagram goes on its own.
  if (run.size() > 1 && (errno == EIO || errno == EINVAL || errno == ENOPROTOOPT || errno == EOPNOTSUPP)) {
    offload_ = false;
    return SendEach(run);
  }
  return 0;
}

size_t BatchSender::SendEach(std::span<const std::span<const uint8_t>> datagrams) {
  std::array<mmsghdr, kMaxSegments> messages{};
  std::array<iovec, kMaxSegments> iov{};
  size_t sent = 0;
  while (sent < datagrams.size()) {
    // Chunks hold at most kMaxSegments datagrams; for example, 100 datagrams go as 64 then 36, and
    // any short or failed chunk stops the loop.
    const size_t n = std::min(kMaxSegments, datagrams.size() - sent);
    for (size_t i = 0; i < n; ++i) {
      const auto d = datagrams[sent + i];
      iov[i] = {const_cast<uint8_t*>(d.data()), d.size()};
      messages[i] = {};
      messages[i].msg_hdr.msg_name = &destination_;
      messages[i].msg_hdr.msg_namelen = length_;
      messages[i].msg_hdr.msg_iov = &iov[i];
      messages[i].msg_hdr.msg_iovlen = 1;
    }
    const int done = ::sendmmsg(fd_, messages.data(), static_cast<unsigned>(n), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (done <= 0) break;
    sent += static_cast<size_t>(done);
    if (static_cast<size_t>(done) < n) break;
  }
  return sent;
}

}  // namespace webrtc::ice
