/*
 * Checks that BatchSender delivers a batch of UDP datagrams over loopback with each datagram's
 * size and bytes intact. It runs every case twice, once with offload on and once after
 * DisableOffload. Each case builds patterned datagrams, sends them with one Send call, then drains
 * the receiving socket and compares the two lists. A sender with no usable socket must send
 * nothing.
 */
#include "webrtc/ice/batch_sender.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using webrtc::ice::BatchSender;

// A loopback UDP socket bound to a kernel-chosen port and closed on destruction.
struct Socket {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  Socket() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // The 8 MiB receive buffer leaves room for the largest case, 60 datagrams of 1400 bytes (84000
    // bytes), to wait unread until Drain runs.
    const int size = 8 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  ~Socket() { ::close(fd); }
  sockaddr_in Address() const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return a;
  }
  // Datagrams waiting, each as received.
  std::vector<std::vector<uint8_t>> Drain() const {
    std::vector<std::vector<uint8_t>> out;
    std::vector<uint8_t> buf(65536);
    pollfd p{fd, POLLIN, 0};
    // Reading stops once 200 ms pass with nothing waiting, so the drain ends only after the sender
    // has gone quiet. A recv error also stops it.
    while (::poll(&p, 1, 200) > 0) {
      const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
      if (n < 0) break;
      out.emplace_back(buf.begin(), buf.begin() + n);
    }
    return out;
  }
};

// A datagram of the size whose bytes tell its position in the batch.
std::vector<uint8_t> Datagram(size_t index, size_t size) {
  std::vector<uint8_t> d(size);
  // Index 2 with size 3 gives the bytes 62, 63, 64. The offset by index makes equal-sized
  // datagrams differ, so a swapped or merged pair fails the comparison.
  for (size_t i = 0; i < size; ++i) d[i] = static_cast<uint8_t>(index * 31 + i);
  return d;
}

TEST(BatchSender, DeliversEveryDatagramWithItsBoundaries) {
  const struct {
    std::string name;
    std::vector<size_t> sizes;
  } cases[] = {
      {"one", {1200}},
      {"equal frame, shorter last", {1200, 1200, 1200, 1200, 1200, 700}},
      {"sizes that break runs", {100, 1200, 1200, 50, 1300, 1300, 1300, 1}},
      {"longer than one offloaded send", std::vector<size_t>(150, 1100)},
      {"more bytes than one offloaded send", std::vector<size_t>(60, 1400)},
  };
  // The last check expects OffloadEnabled to stay as set, so a loopback send must not make the
  // sender switch offload off by itself.
  for (const bool offload : {true, false}) {
    for (const auto& c : cases) {
      Socket receiver, sender;
      const sockaddr_in to = receiver.Address();
      BatchSender batch(sender.fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
      if (!offload) batch.DisableOffload();
      std::vector<std::vector<uint8_t>> data;
      std::vector<std::span<const uint8_t>> views;
      for (size_t i = 0; i < c.sizes.size(); ++i) data.push_back(Datagram(i, c.sizes[i]));
      for (const auto& d : data) views.emplace_back(d);

      // Send returns how many datagrams it handed off, and all of them must go.
      EXPECT_EQ(batch.Send(views), views.size()) << c.name << " offload " << offload;
      EXPECT_EQ(receiver.Drain(), data) << c.name << " offload " << offload;
      EXPECT_EQ(batch.OffloadEnabled(), offload) << "loopback takes offloaded sends";
    }
  }
}

TEST(BatchSender, WithoutSocketSendsNothing) {
  std::vector<uint8_t> d(10);
  const std::span<const uint8_t> views[] = {d};
  BatchSender none;
  EXPECT_FALSE(none.Valid());
  EXPECT_EQ(none.Send(views), 0u);
  // A negative descriptor with no address must behave like a default-constructed sender.
  BatchSender bad(-1, nullptr, 0);
  EXPECT_EQ(bad.Send(views), 0u);
}

}  // namespace
