/*
 * Tests the VP8 payload descriptor in each of its optional forms. For each form it checks how many
 * descriptor bytes Unmarshal strips and whether IsPartitionHead sees a frame start. It also checks
 * what ParseVp8Descriptor reports for picture ID, TL0PICIDX, TID and KEYIDX, and that truncated
 * descriptors fail. A second test splits frames of several sizes under several payload limits and
 * reassembles them with the depacketizer.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "webrtc/codec/vp8.hpp"

namespace webrtc::codec {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(Vp8, DescriptorForms) {
  struct Case {
    std::string name;
    Bytes payload;
    std::optional<Bytes> data;  // nothing: truncated descriptor
    bool head = false;
    std::optional<uint16_t> pictureId = std::nullopt;
    std::optional<uint8_t> tl0 = std::nullopt, tid = std::nullopt, keyIdx = std::nullopt;
  };
  const Case cases[] = {
      {"minimal, start of partition 0", {0x10, 0xaa, 0xbb}, Bytes{0xaa, 0xbb}, true},
      {"continuation", {0x00, 0xcc}, Bytes{0xcc}, false},
      {"start of partition 1 is no frame start", {0x11, 0xcc}, Bytes{0xcc}, false},
      {"N bit set", {0x30, 0xcc}, Bytes{0xcc}, true},
      //            X S    I     M=0 pid 0x05
      {"7-bit picture id", {0x90, 0x80, 0x05, 0xdd}, Bytes{0xdd}, true, 5},
      //                    X      I     M=1 0x0539
      {"15-bit picture id", {0x80, 0x80, 0x85, 0x39, 0xdd}, Bytes{0xdd}, false, 0x0539},
      //                  X S    L     TL0PICIDX
      {"TL0PICIDX", {0x90, 0x40, 0x11, 0xdd}, Bytes{0xdd}, true, std::nullopt, 0x11},
      //                   T     TID=2 Y=1 (KEYIDX bits ignored without K)
      {"temporal layer", {0x90, 0x20, 0xa3, 0xdd}, Bytes{0xdd}, true, std::nullopt, std::nullopt, 2},
      {"key index", {0x90, 0x10, 0x1f, 0xdd}, Bytes{0xdd}, true, std::nullopt, std::nullopt, std::nullopt, 31},
      //                  I L T K, 15-bit pid 0x7fff, TL0 0x22, TID 1 KEYIDX 4
      {"everything", {0x90, 0xf0, 0xff, 0xff, 0x22, 0x44, 0x01, 0x02}, Bytes{0x01, 0x02}, true, 0x7fff, 0x22, 1, 4},
      {"descriptor only", {0x90, 0x80, 0x05}, Bytes{}, true, 5},
      {"empty", {}, std::nullopt},
      {"X without its byte", {0x90}, std::nullopt, true},
      {"I without picture id", {0x90, 0x80}, std::nullopt, true},
      {"15-bit picture id cut", {0x90, 0x80, 0x80}, std::nullopt, true},
      {"L without its byte", {0x90, 0x40}, std::nullopt, true},
      {"T/K without its byte", {0x90, 0x30}, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Vp8Depacketizer d;
    Bytes out = {0x99};  // appended to, never replaced
    auto r = d.Unmarshal(c.payload, out);
    // Truncated payloads whose first byte marks a start still count as heads, so the head check
    // runs before the failure check; an empty payload never does.
    EXPECT_EQ(d.IsPartitionHead(c.payload), c.head);
    if (!c.data) {
      EXPECT_FALSE(r);
      continue;
    }
    ASSERT_TRUE(r) << r.error().Message();
    // The result is the count of bytes appended, which is the payload without its descriptor.
    EXPECT_EQ(*r, c.data->size());
    Bytes want = {0x99};
    want.insert(want.end(), c.data->begin(), c.data->end());
    EXPECT_EQ(out, want);
    // Descriptor fields are only compared for payloads that unmarshal.
    const auto desc = ParseVp8Descriptor(c.payload);
    ASSERT_TRUE(desc);
    EXPECT_EQ(desc->pictureId, c.pictureId);
    EXPECT_EQ(desc->tl0PicIdx, c.tl0);
    EXPECT_EQ(desc->tid, c.tid);
    EXPECT_EQ(desc->keyIdx, c.keyIdx);
  }
}

TEST(Vp8, PayloaderRoundTrip) {
  for (size_t maxPayload : {2u, 100u, 1188u}) {
    for (size_t size : {0u, 1u, 99u, 100u, 1187u, 1188u, 5000u}) {
      SCOPED_TRACE("max " + std::to_string(maxPayload) + " size " + std::to_string(size));
      Bytes frame(size);
      for (size_t i = 0; i < size; ++i) frame[i] = uint8_t(i * 7 + 1);
      Vp8Payloader p;
      PayloadList list;
      ASSERT_TRUE(p.Packetize(frame, maxPayload, list));
      // Each payload spends one byte on the descriptor, so the count is the ceiling of size /
      // (maxPayload − 1). For example, max 100 and size 5000 give (5000 + 98) / 99 = 51 payloads,
      // and an empty frame gives none.
      EXPECT_EQ(list.Count(), (size + maxPayload - 2) / (maxPayload - 1));
      Vp8Depacketizer d;
      Bytes out;
      for (size_t i = 0; i < list.Count(); ++i) {
        EXPECT_LE(list[i].size(), maxPayload);
        EXPECT_EQ(d.IsPartitionHead(list[i]), i == 0);
        // All but the last are full, so a frame's packets can leave as equal segments.
        if (i + 1 < list.Count()) {
          EXPECT_EQ(list[i].size(), maxPayload);
        }
        // Each Unmarshal appends after the earlier data, so out grows into the whole frame.
        ASSERT_TRUE(d.Unmarshal(list[i], out));
      }
      EXPECT_EQ(out, frame);
    }
  }
  Vp8Payloader p;
  PayloadList list;
  EXPECT_FALSE(p.Packetize(Bytes{1, 2}, 1, list));  // no room for data after the descriptor
}

}  // namespace
}  // namespace webrtc::codec
