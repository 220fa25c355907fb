/*
 * Checks DeriveState, which combines the ICE state, the DTLS state and a local closed flag into
 * one connection state. The table shows that the closed flag overrides everything, and that a
 * failure on either layer gives Failed. Connected needs both ICE and DTLS to be connected.
 */
#include "webrtc/state.hpp"

#include <gtest/gtest.h>

namespace webrtc {
namespace {

TEST(DeriveState, CombinesICEAndDTLS) {
  using I = ICEConnectionState;
  using D = dtls::State;
  using P = PeerConnectionState;
  struct Row {
    I ice;
    D dtls;
    bool closed;
    P want;
  };
  // Any ICE progress before DTLS connects counts as Connecting, whether ICE is still checking or
  // already connected.
  const Row rows[] = {
      {I::New, D::New, false, P::New},
      {I::Checking, D::New, false, P::Connecting},
      {I::Connected, D::New, false, P::Connecting},  // ICE up, handshake not started
      {I::Connected, D::Connecting, false, P::Connecting},
      {I::Connected, D::Connected, false, P::Connected},
      {I::Disconnected, D::Connected, false, P::Disconnected},
      {I::Failed, D::Connected, false, P::Failed},
      {I::Connected, D::Failed, false, P::Failed},  // fingerprint mismatch
      {I::Connected, D::Closed, false, P::Closed},  // peer sent close_notify
      {I::Connected, D::Connected, true, P::Closed},
      {I::Failed, D::Failed, true, P::Closed},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(DeriveState(r.ice, r.dtls, r.closed), r.want)
        << ice::ToString(r.ice) << " " << int(r.dtls) << " " << r.closed;
  }
}

}  // namespace
}  // namespace webrtc
