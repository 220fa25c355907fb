/*
 * Tests ICE server start-up: reading settings from environment variables, starting a STUN and a
 * TURN listener on given ports, and returning the peer configuration that advertises them.
 * EnvGuard sets variables for one scope and restores the earlier values on destruction. LogCapture
 * installs a default logger whose lines are appended to a mutex-guarded string, so start-up events
 * can be asserted. InitTest supplies a valid baseline environment that each test adjusts. Live
 * STUN/TURN clients then check binding, allocation within the relay port range, and refusal of
 * wrong credentials or of the STUN port.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "iceserver/server.hpp"
#include "logging/logger.hpp"
#include "stun/test_client.hpp"

namespace iceserver {
namespace {

using boost::asio::ip::make_address;
using stun::testing::TurnClient;
using stun::testing::UdpPeer;
using stun::testing::UdpTransport;

// Sets environment variables for one test and restores them afterwards.
class EnvGuard {
 public:
  void Set(const char* name, const char* value) {
    // Only the first Set of a name records the original value. Repeated sets within one guard
    // therefore still restore what was there before the guard existed.
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      // nullopt marks a variable that was originally unset, so the destructor unsets it instead of
      // setting it to an empty value.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    // A null value unsets the variable; an empty string sets it to empty, which is a different
    // state.
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  // The value each name had before its first Set, or nullopt if it was unset.
  std::map<std::string, std::optional<std::string>> saved_;
};

// A port that was free a moment ago.
uint16_t FreePort() {
  // Binding to port 0 lets the system pick a port, whose number is returned. The peer does not
  // outlive this call, so anything may take the port again before the caller binds it.
  UdpPeer p("0.0.0.0");
  return p.Local().port();
}

class LogCapture {
 public:
  LogCapture() {
    // Debug level and a zero throttle interval keep every line. The writer captures this, so the
    // default logger must not be used after this capture is destroyed.
    logging::SetDefault(std::make_shared<logging::Logger>(
        "test", "v", "", "", "i", logging::kLevelDebug,
        [this](std::string_view line) {
          // The lock lets lines written from other threads be appended while Text reads.
          std::lock_guard lock(mu_);
          text_ += line;
        },
        std::chrono::nanoseconds(0)));
  }
  std::string Text() {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  std::mutex mu_;
  std::string text_;
};

class InitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Set("PUBLIC_IP", "127.0.0.1");
    env_.Set("TURN_USERNAME", "ice-user");
    env_.Set("TURN_PASSWORD", "ice-pass");
    // The TURN port range and the loopback setting are cleared, so values from the outer
    // environment cannot change the defaults.
    env_.Set("TURN_MIN_PORT", nullptr);
    env_.Set("TURN_MAX_PORT", nullptr);
    env_.Set("TURN_ALLOW_LOOPBACK_PEERS", nullptr);
  }
  EnvGuard env_;
  LogCapture log_;
};

TEST(ParsePort, Table) {
  struct Case {
    const char* value;  // null: unset
    uint16_t want;
  };
  // Only plain decimal digits in 0..65535 are accepted, with leading zeros allowed and "0"
  // included. Signs, whitespace, hex, overflow, and empty or unset values all fall back to the
  // default 49152.
  const std::vector<Case> cases = {
      {nullptr, 49152}, {"", 49152},      {"50000", 50000}, {"0", 0},
      {"65535", 65535}, {"65536", 49152}, {"-1", 49152},    {"+5", 49152},
      {"abc", 49152},   {" 5", 49152},    {"5 ", 49152},    {"0x10", 49152},
      {"007", 7},       {"99999999999999999999", 49152},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    EnvGuard env;
    env.Set("OSTREL_TEST_PORT", c.value);
    EXPECT_EQ(parsePort("OSTREL_TEST_PORT", 49152), c.want);
  }
}

TEST_F(InitTest, StartsBothServersAndReturnsThePeerConfiguration) {
  env_.Set("TURN_MIN_PORT", "42000");
  env_.Set("TURN_MAX_PORT", "42050");
  const uint16_t stun_port = FreePort();
  const uint16_t turn_port = FreePort();
  // Returns the server and peer configuration, or an error whose message tells which step failed.
  auto init = InitOnPorts(stun_port, turn_port);
  ASSERT_TRUE(init) << init.error().Message();
  auto& [server, config] = *init;
  // PUBLIC_IP serves as both domains and as the relay address.
  EXPECT_EQ(server->StunDomain, "127.0.0.1");
  EXPECT_EQ(server->TurnDomain, "127.0.0.1");
  EXPECT_EQ(server->minPort, 42000);
  EXPECT_EQ(server->maxPort, 42050);
  // The STUN entry comes first and has no credentials; the TURN entry follows with the configured
  // user and password.
  ASSERT_EQ(config.iceServers.size(), 2u);
  EXPECT_EQ(config.iceServers[0].urls,
            std::vector<std::string>{"stun:127.0.0.1:" + std::to_string(stun_port)});
  EXPECT_TRUE(config.iceServers[0].username.empty());
  EXPECT_EQ(config.iceServers[1].urls,
            std::vector<std::string>{"turn:127.0.0.1:" + std::to_string(turn_port)});
  EXPECT_EQ(config.iceServers[1].username, "ice-user");
  EXPECT_EQ(config.iceServers[1].credential, "ice-pass");
  EXPECT_EQ(config.iceTransportPolicy, webrtc::ICETransportPolicy::All);

  const std::string log = log_.Text();
  // Start-up writes one event per server, each carrying its port.
  EXPECT_THAT(log, ::testing::HasSubstr("\"event\":\"stun.server.started\""));
  EXPECT_THAT(log, ::testing::HasSubstr("\"port\":" + std::to_string(stun_port)));
  EXPECT_THAT(log, ::testing::HasSubstr("\"event\":\"turn.server.started\""));
  EXPECT_THAT(log, ::testing::HasSubstr("\"port\":" + std::to_string(turn_port)));

  const stun::Endpoint stun_ep(make_address("127.0.0.1"), stun_port);
  const stun::Endpoint turn_ep(make_address("127.0.0.1"), turn_port);

  // Binding on both.
  for (const auto& ep : {stun_ep, turn_ep}) {
    // Binding requests are answered with Success on both ports.
    TurnClient c(ep, "ice-user", "ice-pass");
    auto r = c.Plain(stun::Method::Binding);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->message().cls(), stun::Class::Success);
  }
  // The configured user gets a relay at PUBLIC_IP within the range.
  TurnClient good(turn_ep, "ice-user", "ice-pass");
  // Allocate is signed with the user and password. On success the XOR-RELAYED-ADDRESS is decoded
  // using the message's transaction id.
  auto ok = good.Signed(stun::Method::Allocate, UdpTransport());
  ASSERT_TRUE(ok);
  ASSERT_EQ(ok->message().cls(), stun::Class::Success) << ok->ErrorCode();
  const stun::Message m = ok->message();
  const auto relayed =
      stun::DecodeXorAddress(m.Find(stun::attr::XorRelayedAddress)->value, m.transactionId());
  EXPECT_EQ(relayed->address(), make_address("127.0.0.1"));
  EXPECT_GE(relayed->port(), 42000);
  EXPECT_LE(relayed->port(), 42050);
  // The success response carries no REALM attribute.
  EXPECT_EQ(m.Text(stun::attr::Realm), std::nullopt);

  // Others are refused: user names are case-sensitive, and the STUN port grants nothing.
  struct Case {
    const char* name;
    stun::Endpoint server;
    const char* user;
    const char* pass;
  };
  // Each of these attempts gets 401, and afterwards the client's realm equals kRealm.
  for (const Case& c : {Case{"wrong password", turn_ep, "ice-user", "x"},
                        Case{"wrong user", turn_ep, "ICE-user", "ice-pass"},
                        Case{"STUN port", stun_ep, "ice-user", "ice-pass"}}) {
    SCOPED_TRACE(c.name);
    TurnClient client(c.server, c.user, c.pass);
    auto r = client.Signed(stun::Method::Allocate, UdpTransport());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->ErrorCode(), 401);
    EXPECT_EQ(client.realm, kRealm);
  }
}

TEST_F(InitTest, Failures) {
  // busy holds a port for the whole test, so passing it as either port makes that listener fail to
  // bind.
  UdpPeer busy("0.0.0.0");
  const uint16_t taken = busy.Local().port();
  struct Case {
    const char* name;
    const char* publicIP;
    const char* minPort;
    bool stunTaken;
    bool turnTaken;
    std::string error;
  };
  // Each message wraps the inner failure with the step that failed. A host name for PUBLIC_IP
  // counts as no relay address, and a TURN_MIN_PORT of "0" is refused.
  const std::vector<Case> cases = {
      {"host name", "media.example.com", nullptr, false, false,
       "failed to start STUN server: failed to create STUN server: relay address is not set"},
      {"port 0", "127.0.0.1", "0", false, false,
       "failed to start STUN server: failed to create STUN server: min port must not be 0"},
      {"STUN port in use", "127.0.0.1", nullptr, true, false,
       "failed to start STUN server: failed to create STUN listener: Address already in use"},
      {"TURN port in use", "127.0.0.1", nullptr, false, true,
       "failed to start TURN server: failed to create TURN listener: Address already in use"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // env_ carries over between rows, so each row sets both variables (null unsets) to keep a
    // previous row's values out.
    env_.Set("PUBLIC_IP", c.publicIP);
    env_.Set("TURN_MIN_PORT", c.minPort);
    auto init = InitOnPorts(c.stunTaken ? taken : FreePort(), c.turnTaken ? taken : FreePort());
    ASSERT_FALSE(init);
    EXPECT_EQ(init.error().Message(), c.error);
  }
}

TEST(InitDeathTest, MissingSettingsAreFatal) {
  // The threadsafe style runs the statement in a freshly started child, so the fork does not
  // happen in a process that may already hold other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const char* missing : {"PUBLIC_IP", "TURN_USERNAME", "TURN_PASSWORD"}) {
    SCOPED_TRACE(missing);
    EnvGuard env;
    env.Set("PUBLIC_IP", "127.0.0.1");
    env.Set("TURN_USERNAME", "u");
    env.Set("TURN_PASSWORD", "p");
    // An empty value is fatal just like an unset one.
    env.Set(missing, "");
    // The child installs a logger writing to stderr (fd 2), so EXPECT_EXIT can match the FATAL
    // line naming the variable and the startup-failed event, followed by exit code 1.
    EXPECT_EXIT(
        {
          logging::SetDefault(std::make_shared<logging::Logger>(
              "test", "v", "", "", "i", logging::kLevelDebug,
              [](std::string_view line) { ::write(2, line.data(), line.size()); },
              std::chrono::nanoseconds(0)));
          (void)InitOnPorts(FreePort(), FreePort());
        },
        ::testing::ExitedWithCode(1),
        std::string("\"level\":\"FATAL\".*Missing required environment variable: ") + missing +
            "\".*\"event\":\"application.startup.failed\"");
  }
}

}  // namespace
}  // namespace iceserver
