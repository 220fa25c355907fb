/*
 * Checks that the depacketizer and payloader factories pick a codec only on an exact,
 * case-sensitive MIME match, and return no codec of either kind for lower-case names, a trailing
 * space, other codecs or the empty string.
 */
#include <gtest/gtest.h>

#include <string>

#include "webrtc/codec/codecs.hpp"
#include "webrtc/codec/h264.hpp"
#include "webrtc/codec/vp8.hpp"

namespace webrtc::codec {
namespace {

TEST(Codecs, ChosenByExactMimeType) {
  struct Case {
    std::string mime;
    int kind;  // 0 none, 1 VP8, 2 H.264
  };
  const Case cases[] = {{"video/VP8", 1}, {"video/H264", 2}, {"video/vp8", 0}, {"video/h264", 0},
                        {"video/VP8 ", 0}, {"video/VP9", 0}, {"audio/opus", 0}, {"", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mime);
    auto d = NewDepacketizer(c.mime);
    auto p = NewPayloader(c.mime);
    EXPECT_EQ(dynamic_cast<Vp8Depacketizer*>(d.get()) != nullptr, c.kind == 1);
    EXPECT_EQ(dynamic_cast<H264Depacketizer*>(d.get()) != nullptr, c.kind == 2);
    EXPECT_EQ(dynamic_cast<Vp8Payloader*>(p.get()) != nullptr, c.kind == 1);
    EXPECT_EQ(dynamic_cast<H264Payloader*>(p.get()) != nullptr, c.kind == 2);
    // Only the depacketizer is checked for null; for the payloader, unknown types are covered by
    // both casts failing.
    EXPECT_EQ(d == nullptr, c.kind == 0);
  }
}

}  // namespace
}  // namespace webrtc::codec
