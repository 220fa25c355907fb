// CPU cost per packet of sending a video frame's packets to one viewer over loopback: one
// sendto per packet (what a send through libnice costs at best) against the batch sender
// (one offloaded sendmsg per frame, or one sendmmsg when offload is off). Times are the
// sending thread's CPU time; the receiver drains on another thread and is not counted.
// Every loop is bounded by a frame count.
//
//   bench_udp_send [frames]   (default 20000 frames of 8 packets of 1200 bytes)
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <thread>
#include <vector>

#include "webrtc/ice/batch_sender.hpp"

namespace {

constexpr size_t kPacketsPerFrame = 8;
constexpr size_t kPacketSize = 1200;

std::chrono::nanoseconds ThreadCpu() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

int BoundSocket(sockaddr_in& address) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t len = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &len);
  const int size = 16 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  return fd;
}

struct Result {
  double nsPerPacket;
  size_t sent;
  size_t received;
};

// Runs `sendFrame` for each frame while a thread drains the receiver; the sender yields
// briefly every few frames so that the receiver keeps up and nothing is dropped.
Result Measure(size_t frames, const std::function<size_t(int, const sockaddr_in&)>& sendFrame) {
  sockaddr_in to{}, from{};
  const int receiver = BoundSocket(to);
  const int sender = BoundSocket(from);
  std::atomic<bool> done{false};
  std::atomic<size_t> received{0};
  std::thread drain([&] {
    std::vector<uint8_t> buf(65536);
    pollfd p{receiver, POLLIN, 0};
    while (true) {
      if (::poll(&p, 1, 100) <= 0) {
        if (done.load()) break;
        continue;
      }
      while (::recv(receiver, buf.data(), buf.size(), MSG_DONTWAIT) > 0) received.fetch_add(1);
    }
  });
  std::chrono::nanoseconds cpu{0};
  size_t sent = 0;
  for (size_t f = 0; f < frames; ++f) {
    const auto start = ThreadCpu();
    sent += sendFrame(sender, to);
    cpu += ThreadCpu() - start;
    if (f % 16 == 15) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  done.store(true);
  drain.join();
  ::close(receiver);
  ::close(sender);
  return {double(cpu.count()) / double(sent ? sent : 1), sent, received.load()};
}

}  // namespace

int main(int argc, char** argv) {
  const size_t frames = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 20000;
  std::vector<std::vector<uint8_t>> packets(kPacketsPerFrame, std::vector<uint8_t>(kPacketSize, 0x80));
  packets.back().resize(700);  // a frame's last packet is usually shorter
  std::vector<std::span<const uint8_t>> views(packets.begin(), packets.end());

  const Result each = Measure(frames, [&](int fd, const sockaddr_in& to) {
    size_t n = 0;
    for (const auto& p : packets) {
      n += ::sendto(fd, p.data(), p.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) > 0;
    }
    return n;
  });
  auto batchWith = [&](bool offload) {
    return Measure(frames, [&](int fd, const sockaddr_in& to) {
      webrtc::ice::BatchSender batch(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
      if (!offload) batch.DisableOffload();
      return batch.Send(views);
    });
  };
  const Result gso = batchWith(true);
  const Result mmsg = batchWith(false);

  std::printf("udp send, %zu frames of %zu packets, loopback, sender thread CPU time\n", frames,
              kPacketsPerFrame);
  std::printf("%-28s %10s %12s %12s\n", "path", "ns/packet", "sent", "received");
  for (const auto& [name, r] : {std::pair{"sendto per packet", each}, std::pair{"sendmmsg per frame", mmsg},
                                std::pair{"offloaded sendmsg per frame", gso}}) {
    std::printf("%-28s %10.0f %12zu %12zu\n", name, r.nsPerPacket, r.sent, r.received);
  }
  std::printf("offloaded vs sendto: %.2fx less CPU per packet\n", each.nsPerPacket / gso.nsPerPacket);
  return 0;
}
