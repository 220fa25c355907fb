#include "webrtc/srtp/replay_window.hpp"

#include <gtest/gtest.h>

namespace webrtc::srtp {
namespace {

TEST(ReplayWindow, EdgesOfTheWindow) {
  struct Step {
    uint64_t index;
    bool accepted;
  };
  // Window of 128 after a start at 1000.
  const Step steps[] = {
      {1000, true},  {1000, false},               // duplicate
      {999, true},   {999, false},                // older but inside, once
      {1127, true},                               // top moves to 1127
      {1000, false},                              // 127 behind and seen
      {1001, true},                               // 126 behind, unseen
      {999, false},                               // 128 behind: outside
      {1127 + 128, true},                         // a jump of exactly the window
      {1127, false},                              // everything before it is now outside
      {1128, true},                               // 127 behind, unseen: the jump cleared it
      {1128 + 1000, true},                        // a jump past the window clears it all
      {1128 + 1000 - 127, true},                  //
      {1128 + 1000 - 128, false},                 //
  };
  ReplayWindow<128> w;
  for (const auto& s : steps) {
    EXPECT_EQ(w.Check(s.index), s.accepted) << s.index;
    if (w.Check(s.index)) w.Accept(s.index);
  }
}

TEST(ReplayWindow, CheckAloneDoesNotRecord) {
  ReplayWindow<64> w;
  EXPECT_TRUE(w.Check(5));
  EXPECT_TRUE(w.Check(5));
  w.Accept(5);
  EXPECT_FALSE(w.Check(5));
  EXPECT_TRUE(w.Check(0));  // the first index need not be the lowest
}

}  // namespace
}  // namespace webrtc::srtp
