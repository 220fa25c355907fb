/*
 * Tests the structured JSON logger: line shape and key order, optional members, renaming of
 * built-in keys inside meta, level names and filtering, throttling, Fatal's exit, timestamp
 * formats, settings read from the environment, and levelThrottle itself. Capture collects each
 * written line through the Writer it hands out, and MakeLogger builds a logger with fixed identity
 * fields on top of it. Keys reads an ordered_json object's keys in document order, so the written
 * order can be compared. The tenant resolver is process-wide, so the test that installs one resets
 * it to null at the end.
 */
#include "support/env_var.hpp"
#include "logging/logger.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include "base/time_format.hpp"
#include "reqid/reqid.hpp"

namespace logging {
namespace {

using ordered = nlohmann::ordered_json;
using namespace std::chrono_literals;

struct Capture {
  std::vector<std::string> lines;
  // The writer captures this, so the Capture must outlive any logger built on it.
  Writer writer() {
    return [this](std::string_view l) { lines.emplace_back(l); };
  }
};

std::unique_ptr<Logger> MakeLogger(Capture& cap, int level = kLevelDebug,
                                   std::chrono::nanoseconds throttle = 0ns) {
  return std::make_unique<Logger>("svc", "1.2.3", "test", "onprem", "inst-1", level, cap.writer(),
                                   throttle);
}

// ordered_json keeps members in parse order, which is what lets key order be asserted.
std::vector<std::string> Keys(const ordered& j) {
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  return keys;
}

struct ClaimsLike {
  std::string tenant;
};
constexpr base::ContextKey kTestClaims{"claims"};

TEST(Logger, LineShapeAndKeyOrder) {
  Capture cap;
  auto log = MakeLogger(cap);
  SetTenantResolver([](const base::RequestContext& ctx) -> std::pair<std::string, bool> {
    // The tenant comes only from a ClaimsLike stored under kTestClaims whose tenant is non-empty.
    if (const auto* c = ctx.Get<ClaimsLike>(kTestClaims); c && !c->tenant.empty()) return {c->tenant, true};
    return {"", false};
  });
  auto ctx = reqid::WithRequestID({}, "0f8fad5b-d9cb-469f-a165-70867728950e").With(kTestClaims, ClaimsLike{"t1"});
  log->Error(ctx, "room.failed", "Something <broke> & more", base::Error("boom", "io_error"),
             {{"roomId", "r1"}, {"count", 3}});
  ASSERT_EQ(cap.lines.size(), 1u);
  const std::string& line = cap.lines[0];
  EXPECT_EQ(line.back(), '\n');
  // Exactly one newline, at the very end, so each line is a single JSON document.
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  // Logs keep <, > and & as they are.
  EXPECT_NE(line.find("Something <broke> & more"), std::string::npos);
  const auto j = ordered::parse(line);
  // The key order is fixed; the optional members requestId, tenantId, meta and error follow event.
  EXPECT_EQ(Keys(j), (std::vector<std::string>{"timestamp", "level", "message", "service", "version",
                                               "environment", "deployment", "instanceId", "event",
                                               "requestId", "tenantId", "meta", "error"}));
  EXPECT_EQ(j["level"], "ERROR");
  EXPECT_EQ(j["service"], "svc");
  EXPECT_EQ(j["version"], "1.2.3");
  EXPECT_EQ(j["environment"], "test");
  EXPECT_EQ(j["deployment"], "onprem");
  EXPECT_EQ(j["instanceId"], "inst-1");
  EXPECT_EQ(j["tenantId"], "t1");
  EXPECT_EQ(j["meta"]["count"], 3);
  // The error's code becomes name. An Error-level line carries a non-empty stack, while the
  // WarnErr line below has none.
  EXPECT_EQ(Keys(j["error"]), (std::vector<std::string>{"name", "message", "stack"}));
  EXPECT_EQ(j["error"]["name"], "io_error");
  EXPECT_EQ(j["error"]["message"], "boom");
  EXPECT_FALSE(j["error"]["stack"].get<std::string>().empty());
  SetTenantResolver(nullptr);
}

TEST(Logger, OptionalMembers) {
  Capture cap;
  auto log = MakeLogger(cap);
  auto with_id = reqid::WithRequestID({}, "0f8fad5b-d9cb-469f-a165-70867728950e");
  log->Info({}, "a", "no fields");
  log->WarnErr(with_id, "b", "warn with error", base::Error("bad"));
  log->Warn({}, "c", "warn without error object", {{"reason", "x"}});
  ASSERT_EQ(cap.lines.size(), 3u);
  const auto a = ordered::parse(cap.lines[0]);
  // Members with nothing to report are left out rather than written as null or empty.
  EXPECT_FALSE(a.contains("meta"));
  EXPECT_FALSE(a.contains("error"));
  EXPECT_FALSE(a.contains("requestId"));
  const auto b = ordered::parse(cap.lines[1]);
  EXPECT_EQ(Keys(b["error"]), (std::vector<std::string>{"name", "message"}));
  EXPECT_EQ(b["requestId"], "0f8fad5b-d9cb-469f-a165-70867728950e");
  EXPECT_FALSE(b.contains("tenantId"));  // no resolver installed
  EXPECT_EQ(b["level"], "WARN");
  EXPECT_FALSE(ordered::parse(cap.lines[2]).contains("error"));
}

TEST(Logger, BuiltInKeysRenamedInMeta) {
  Capture cap;
  auto log = MakeLogger(cap);
  const auto t = std::chrono::system_clock::time_point(std::chrono::milliseconds(1738367999123));
  // "msg" and "time" in meta are renamed to "message" and "timestamp", and a time_point is written
  // as UTC with milliseconds.
  log->Info({}, "e", "m", {{"msg", "hello"}, {"time", t}});
  const auto j = ordered::parse(cap.lines.at(0));
  EXPECT_EQ(j["meta"]["message"], "hello");
  EXPECT_EQ(j["meta"]["timestamp"], "2025-01-31T23:59:59.123Z");
  EXPECT_FALSE(j["meta"].contains("msg"));
}

TEST(Logger, LevelsAndNames) {
  struct Case {
    int level;
    const char* name;
  };
  // Levels fall in bands four wide: below 0 is DEBUG, 0–3 INFO, 4–7 WARN, 8–11 ERROR, and 12 and
  // above FATAL.
  for (const auto& c : {Case{-4, "DEBUG"}, Case{-1, "DEBUG"}, Case{0, "INFO"}, Case{3, "INFO"},
                        Case{4, "WARN"}, Case{7, "WARN"}, Case{8, "ERROR"}, Case{11, "ERROR"},
                        Case{12, "FATAL"}, Case{40, "FATAL"}}) {
    EXPECT_EQ(levelString(c.level), c.name) << c.level;
  }
  Capture cap;
  // With a minimum of kLevelWarn, only the Warn and Error lines are written.
  auto log = MakeLogger(cap, kLevelWarn);
  log->Debug({}, "d", "x");
  log->Info({}, "i", "x");
  log->Warn({}, "w", "x");
  log->Error({}, "e", "x", std::nullopt);
  ASSERT_EQ(cap.lines.size(), 2u);
  // An Error call with nullopt writes no error member.
  EXPECT_FALSE(ordered::parse(cap.lines[1]).contains("error"));
}

TEST(Logger, FilteredLineDoesNotMoveThrottleWindow) {
  Capture cap;
  // The Debug line is filtered by level and must not open the 10 s window. i1 opens it, w falls
  // inside and is dropped, the Error line passes regardless, and i2 is still inside.
  auto log = MakeLogger(cap, kLevelInfo, 10s);
  log->Debug({}, "d", "below the minimum level");
  log->Info({}, "i1", "first written");
  log->Warn({}, "w", "dropped by the throttle");
  log->Error({}, "e", "errors always pass", std::nullopt);
  log->Info({}, "i2", "still in the window");
  ASSERT_EQ(cap.lines.size(), 2u);
  EXPECT_EQ(ordered::parse(cap.lines[0])["event"], "i1");
  EXPECT_EQ(ordered::parse(cap.lines[1])["event"], "e");
}

TEST(Logger, FatalWritesThenExitsWithOne) {
  // Fatal writes its line and then exits with status 1; EXPECT_EXIT runs it in a child, and the
  // empty pattern accepts any output.
  EXPECT_EXIT(
      {
        Logger l("svc", "v", "e", "d", "i", kLevelInfo, StdoutWriter(), 0ns);
        l.Fatal({}, "application.startup.failed", "Missing required environment variable: PUBLIC_IP",
                std::nullopt);
      },
      testing::ExitedWithCode(1), "");
}

TEST(Timestamp, MillisecondsTruncated) {
  using namespace std::chrono;
  // 7999 µs is 7.999 ms, and it prints as .007, so log timestamps truncate rather than round.
  const auto t = system_clock::time_point(seconds(1738367999) + microseconds(7999));
  EXPECT_EQ(base::FormatLogTimestamp(t), "2025-01-31T23:59:59.007Z");
  // The RFC 3339 form keeps up to nanoseconds, drops trailing zeros, and drops the fraction
  // entirely when it is zero.
  EXPECT_EQ(base::FormatRFC3339UTC(system_clock::time_point(seconds(1) + nanoseconds(120))),
            "1970-01-01T00:00:01.00000012Z");
  EXPECT_EQ(base::FormatRFC3339UTC(system_clock::time_point(seconds(1))), "1970-01-01T00:00:01Z");
}

using EnvGuard = testsupport::EnvVar;

TEST(Settings, FromEnvironment) {
  struct LevelCase {
    const char* value;
    int level;
  };
  // Only the exact lower-case "debug", "warn" and "error" change the level. Anything else,
  // including "info" and "fatal", gives 0 (INFO).
  for (const auto& c : {LevelCase{nullptr, 0}, LevelCase{"", 0}, LevelCase{"debug", -4},
                        LevelCase{"DEBUG", 0}, LevelCase{"warn", 4}, LevelCase{"Warn", 0},
                        LevelCase{"error", 8}, LevelCase{"info", 0}, LevelCase{"fatal", 0}}) {
    EnvGuard g("LOG_LEVEL", c.value);
    EXPECT_EQ(ResolveLevel(), c.level) << (c.value ? c.value : "(unset)");
  }
  {
    // An empty ENVIRONMENT falls back to "production", and an unset DEPLOYMENT to "saas".
    EnvGuard g("ENVIRONMENT", "");
    EXPECT_EQ(ResolveEnvironment(), "production");
  }
  {
    EnvGuard g("DEPLOYMENT", nullptr);
    EXPECT_EQ(ResolveDeployment(), "saas");
  }
  {
    EnvGuard g("INSTANCE_ID", nullptr);
    const std::string id = ResolveInstanceID();
    // Without INSTANCE_ID, a UUID is generated: 36 characters with the version digit '4' at index
    // 14.
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
  }
  struct IntervalCase {
    const char* value;
    std::chrono::nanoseconds interval;
  };
  // Decimal milliseconds are accepted with an optional '+', and "-0" gives 0. Negatives, units,
  // whitespace, non-digits, overflow, empty and unset values fall back to 10 s.
  for (const auto& c : {IntervalCase{nullptr, 10s}, IntervalCase{"", 10s}, IntervalCase{"0", 0ns},
                        IntervalCase{"250", 250ms}, IntervalCase{"+250", 250ms},
                        IntervalCase{"-5", 10s}, IntervalCase{"-0", 0ns}, IntervalCase{"abc", 10s},
                        IntervalCase{" 5", 10s}, IntervalCase{"5ms", 10s},
                        IntervalCase{"99999999999999999999", 10s}}) {
    EnvGuard g("LOG_THROTTLE_INTERVAL_MS", c.value);
    EXPECT_EQ(ResolveThrottleInterval(), c.interval) << (c.value ? c.value : "(unset)");
  }
}

TEST(Throttle, WindowFromLastWrittenLine) {
  levelThrottle t(10s);
  const auto t0 = levelThrottle::Clock::time_point(100s);
  // Lines every 2 s: the 1st, 6th and 11th pass.
  std::vector<int> passed;
  for (int i = 0; i < 11; ++i) {
    // The window counts from the last line that passed. 100 s passes, the next pass is at 110 s
    // (i=5, the 6th line), then at 120 s (i=10, the 11th).
    if (t.shouldEmit(t0 + std::chrono::seconds(2 * i))) passed.push_back(i + 1);
  }
  EXPECT_EQ(passed, (std::vector<int>{1, 6, 11}));

  levelThrottle off(0ns);
  // A zero interval passes every line, even two at the same instant.
  EXPECT_TRUE(off.shouldEmit(t0));
  EXPECT_TRUE(off.shouldEmit(t0));

  levelThrottle quarter(250ms);
  EXPECT_TRUE(quarter.shouldEmit(t0));
  EXPECT_FALSE(quarter.shouldEmit(t0 + 249ms));
  EXPECT_TRUE(quarter.shouldEmit(t0 + 250ms));  // exactly the interval passes
  // A time earlier than the last passed line is refused rather than wrapping around to a pass.
  EXPECT_FALSE(quarter.shouldEmit(t0));          // a line stamped before the window opened

  // Times far apart (an interval as long as the clock can hold) must not overflow into a pass.
  levelThrottle forever(std::chrono::nanoseconds::max());
  // The first line passes even with the maximum interval. Both extremes after it are refused, so
  // the time difference is computed without overflowing.
  EXPECT_TRUE(forever.shouldEmit(t0));
  EXPECT_FALSE(forever.shouldEmit(levelThrottle::Clock::time_point::max()));
  EXPECT_FALSE(forever.shouldEmit(levelThrottle::Clock::time_point::min()));
}

TEST(Throttle, ConcurrentLinesLetExactlyOneThrough) {
  // A one-hour window lets at most one of the 8000 calls pass. Exactly one passing shows that the
  // check and the update cannot interleave between threads.
  levelThrottle t(1h);
  std::atomic<int> passed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 1000; ++k) {
        if (t.shouldEmit(levelThrottle::Clock::now())) ++passed;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(passed.load(), 1);
}

}  // namespace
}  // namespace logging
