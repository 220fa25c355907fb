/*
 * Tests that SplitKeyingMaterial cuts one exported keying block into per-direction SRTP keys and
 * salts, mirrored between the client and server roles.
 */
#include "webrtc/dtls/srtp_keys.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace webrtc::dtls {
namespace {

TEST(SrtpKeysTest, SplitsExportByRole) {
  struct Case {
    SrtpProfile profile;
    size_t total, salt;
  };
  for (const Case& c : {Case{SrtpProfile::Aes128CmSha1_80, 60, 14},
                        Case{SrtpProfile::AeadAes128Gcm, 56, 12}}) {
    std::vector<uint8_t> material(c.total);
    // Byte i holds the value i, so each slice's first byte shows its offset. In the 60-byte case
    // the keys start at 0 and 16, the salts at 32 and 46, and the last salt ends at 59.
    std::iota(material.begin(), material.end(), 0);
    auto client = SplitKeyingMaterial(c.profile, Role::Client, material);
    auto server = SplitKeyingMaterial(c.profile, Role::Server, material);
    ASSERT_TRUE(client && server);
    // client key | server key | client salt | server salt
    EXPECT_EQ(client->localKey.front(), 0);
    EXPECT_EQ(client->remoteKey.front(), 16);
    EXPECT_EQ(client->localSalt.front(), 32);
    EXPECT_EQ(client->remoteSalt.front(), 32 + c.salt);
    EXPECT_EQ(client->remoteSalt.back(), c.total - 1);
    EXPECT_EQ(client->localSalt.size(), c.salt);
    EXPECT_EQ(server->localKey, client->remoteKey);
    EXPECT_EQ(server->localSalt, client->remoteSalt);
    EXPECT_EQ(server->remoteKey, client->localKey);
    EXPECT_EQ(server->remoteSalt, client->localSalt);

    // One byte fewer than the profile needs must be refused.
    material.pop_back();
    EXPECT_FALSE(SplitKeyingMaterial(c.profile, Role::Client, material));
  }
}

}  // namespace
}  // namespace webrtc::dtls
