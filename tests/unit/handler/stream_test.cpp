/*
 * Tests the stream control endpoints (start, status, stop, health) and the decoder for the start
 * request body. Each fixture call builds a request, wraps the chosen handler method in the
 * service-token middleware as the router does, and runs it to completion into a buffered writer.
 * SetUp gives every test fresh environment values and a fresh room manager, and the log capture
 * lives as long as the fixture. Rooms that Start creates stay in h_.Manager, so later calls in the
 * same test see them; that is how the conflict, status and stop tests set up their state.
 * Assertions cover exact response bytes, headers, log events and the change in the process-wide
 * active-session gauge.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <ctime>
#include <regex>

#include "auth/middleware.hpp"
#include "auth/support.hpp"
#include "base/time_format.hpp"
#include "handler/stream.hpp"
#include "metrics/metrics.hpp"

namespace {

using nlohmann::json;
namespace asio = boost::asio;

// Body source backed by a string: ReadAll hands back the whole string, or fails with kBodyTooLarge
// when the string is longer than the limit the handler passes, which lets the 413 case run without
// a real socket.
class StringBody : public http::BodySource {
 public:
  explicit StringBody(std::string s) : s_(std::move(s)) {}
  asio::awaitable<base::Result<std::string>> ReadAll(size_t max_bytes) override {
    // The check is strictly greater, so a body of exactly max_bytes is accepted.
    if (s_.size() > max_bytes) co_return base::Fail("body too large", http::kBodyTooLarge);
    co_return s_;
  }

 private:
  std::string s_;
};

using Method = asio::awaitable<void> (handler::Handler::*)(http::ResponseWriter&, http::Request&);

// Each test gets its own io_context, handler, room manager and log capture, so rooms and log lines
// never carry over between tests.
class ControlAPI : public ::testing::Test {
 protected:
  void SetUp() override {
    // The environment is reset before every test because StartAnswersExactBytesAndLogs sets
    // WHIP_WHEP_URL itself, and the other start tests expect the "localhost" default that applies
    // when it is unset.
    setenv("JWT_SECRET", "test-secret", 1);
    setenv("TZ", "UTC", 1);
    // tzset makes the C library pick up the new TZ now; with UTC the createdAt text in
    // StatusListsOnlyTheCallersRooms does not depend on the machine's zone.
    tzset();
    unsetenv("WHIP_WHEP_URL");
    h_.Manager = room::NewManager(io_.get_executor());
  }

  // Calls the endpoint behind the service-token guard, as the router does.
  http::BufferedResponseWriter Call(Method m, const std::string& method, const std::string& tenant,
                                    std::string body = "", const std::string& roomVar = "") {
    http::Request req;
    req.method = method;
    // An empty tenant sends no Authorization header at all, which is how GuardAndOptions reaches
    // the guard's 401 path.
    if (!tenant.empty()) {
      req.headers.Set("Authorization", "Bearer " + testsupport::Mint({{"type", "service"}, {"tenantId", tenant}}));
    }
    // The body source lives on this stack frame and req.body only points to it; this works because
    // Run finishes the request before Call returns.
    StringBody src(std::move(body));
    req.body = &src;
    // Path variables are filled in by hand, standing in for the router's match on the stop route.
    if (!roomVar.empty()) req.path_vars["roomId"] = roomVar;
    // Adapts the member pointer to an http::Handler, calling it on this fixture's h_ so every call
    // shares one room manager.
    http::Handler endpoint = [this, m](http::ResponseWriter& w, http::Request& r) { return (h_.*m)(w, r); };
    return testsupport::Run(auth::ServiceJWTMiddleware(endpoint), req);
  }
  http::BufferedResponseWriter Start(const std::string& tenant, std::string body) {
    return Call(&handler::Handler::StartStream, "POST", tenant, std::move(body));
  }
  http::BufferedResponseWriter Status(const std::string& tenant) {
    return Call(&handler::Handler::GetStreamStatus, "GET", tenant);
  }
  http::BufferedResponseWriter Stop(const std::string& tenant, const std::string& id) {
    return Call(&handler::Handler::StopStream, "POST", tenant, "", id);
  }

  // Checks the plain-text error form: the body includes its trailing newline and both headers must
  // be present.
  static void ExpectPlainError(const http::BufferedResponseWriter& w, int status, const std::string& body) {
    EXPECT_EQ(w.Status(), status);
    EXPECT_EQ(w.body(), body);
    EXPECT_EQ(w.headers().Get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(w.headers().Get("X-Content-Type-Options"), "nosniff");
  }

  asio::io_context io_;
  handler::Handler h_;
  testsupport::LogCapture logs_;
};

// The table fixes the decoder's rules. A missing, empty or null roomId, and a body of just null,
// all decode to an empty ID. The key is matched case-insensitively, and of two duplicate keys the
// last string wins, while a later null leaves the earlier value alone. Anything after the first
// JSON value is ignored. An empty or non-JSON body, a truncated body, a non-string roomId, a
// wrongly typed streamType, or a top level that is not an object all fail.
TEST(DecodeStartStreamRequest, Table) {
  const struct {
    const char* body;
    bool ok;
    const char* roomId;
  } cases[] = {
      {"{}", true, ""},
      {R"({"roomId":""})", true, ""},
      {R"({"roomId":null})", true, ""},
      {"null", true, ""},
      {R"({"roomId":"abc","streamType":"webrtc","extra":1})", true, "abc"},
      {R"({"extra":{"roomId":5,"x":[1,{"a":null}]},"roomId":"abc"})", true, "abc"},
      {R"({"ROOMID":"upper"})", true, "upper"},
      {R"({"roomId":"a","roomId":null})", true, "a"},
      {R"({"roomId":"a","roomId":"b"})", true, "b"},
      {R"(  {"roomId":"x"} trailing {garbage)", true, "x"},
      {R"({"roomId":"x"}{"roomId":"y"})", true, "x"},
      {R"({"roomId":"\u003c\u00e9"})", true, "<\xc3\xa9"},
      {"", false, ""},
      {"   ", false, ""},
      {"not json", false, ""},
      {R"({"roomId":)", false, ""},
      {R"({"roomId":42})", false, ""},
      {R"({"roomId":true})", false, ""},
      {R"({"roomId":["a"]})", false, ""},
      {R"({"roomId":{}})", false, ""},
      {R"({"streamType":1})", false, ""},
      {"[]", false, ""},
      {R"("abc")", false, ""},
      {"42", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto got = handler::DecodeStartStreamRequest(c.body);
    ASSERT_EQ(got.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(got->RoomID, c.roomId);
    }
  }
}

// Health answers with the bare 15-byte object and no trailing newline, unlike the other JSON
// answers.
TEST_F(ControlAPI, HealthIsFifteenBytes) {
  http::Request req;
  req.method = "GET";
  http::Handler hh = [this](http::ResponseWriter& w, http::Request& r) { return h_.Health(w, r); };
  auto w = testsupport::Run(hh, req);
  EXPECT_EQ(w.Status(), 200);
  EXPECT_EQ(w.body(), R"({"status":"ok"})");
  EXPECT_EQ(w.headers().Get("Content-Type"), "application/json");
}

TEST_F(ControlAPI, StartMakesAnIdWhenNoneIsGiven) {
  const double g0 = metrics::ActiveSessions().Value();
  // Matches a version-4 UUID: the third group starts with 4 and the fourth starts with 8, 9, a or
  // b.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> ids;
  // Three bodies that each leave the ID empty must give three distinct generated rooms, all owned
  // by the calling tenant.
  for (const char* body : {"{}", R"({"roomId":""})", R"({"roomId":null})"}) {
    SCOPED_TRACE(body);
    auto w = Start("t1", body);
    ASSERT_EQ(w.Status(), 200) << w.body();
    EXPECT_EQ(w.headers().Get("Content-Type"), "application/json");
    const json j = json::parse(w.body());
    const std::string id = j["roomId"];
    EXPECT_TRUE(std::regex_match(id, uuid)) << id;
    ids.insert(id);
    EXPECT_EQ(j["whipUrl"], "localhost/whip/" + id);
    ASSERT_NE(h_.Manager->GetRoom(id), nullptr);
    EXPECT_EQ(h_.Manager->GetRoom(id)->TenantID, "t1");
  }
  EXPECT_EQ(ids.size(), 3u);
  // The gauge is compared as a difference because it is process-wide and other tests move it too.
  EXPECT_EQ(metrics::ActiveSessions().Value() - g0, 3);
}

TEST_F(ControlAPI, StartAnswersExactBytesAndLogs) {
  // The base URL is joined to "/whip/" without trimming its trailing slash, which gives the "//"
  // in the expected bytes.
  setenv("WHIP_WHEP_URL", "https://relay.example/", 1);
  auto w = Start("t1", R"({"roomId":"a<b>&c","streamType":"webrtc","extra":1})");
  ASSERT_EQ(w.Status(), 200);
  EXPECT_EQ(w.body(),
            R"({"success":true,"roomId":"a\u003cb\u003e\u0026c","message":"Stream room created successfully",)"
            R"("whipUrl":"https://relay.example//whip/a\u003cb\u003e\u0026c",)"
            R"("whepUrl":"https://relay.example//whep/a\u003cb\u003e\u0026c"})"
            "\n");
  std::vector<std::string> events;
  for (const auto& l : logs_.Lines()) events.push_back(l["event"]);
  EXPECT_EQ(events, (std::vector<std::string>{"room.created", "stream.started"}));
  for (const auto& l : logs_.Lines()) EXPECT_EQ(l["meta"]["roomId"], "a<b>&c");
  EXPECT_EQ(logs_.Events("room.created")[0]["message"], "Stream room created");
  EXPECT_EQ(logs_.Events("stream.started")[0]["message"], "Stream session provisioned");
}

// Each refusal must answer plain text, log exactly one WARN "stream.start.failed" line, and create
// no room.
TEST_F(ControlAPI, StartRefusals) {
  // Pre-creating "abc" for t1 sets up the 409 cases; room IDs conflict across tenants, so t2 is
  // refused too.
  ASSERT_EQ(Start("t1", R"({"roomId":"abc"})").Status(), 200);
  logs_.Clear();
  const double g0 = metrics::ActiveSessions().Value();

  const struct {
    std::string name, tenant, body;
    int status;
    std::string text;
    json meta;
  } cases[] = {
      {"number for roomId", "t1", R"({"roomId":42})", 400, "Invalid request body\n", {{"reason", "invalid_body"}}},
      {"empty body", "t1", "", 400, "Invalid request body\n", {{"reason", "invalid_body"}}},
      {"not JSON", "t1", "roomId=abc", 400, "Invalid request body\n", {{"reason", "invalid_body"}}},
      {"too large", "t1", R"({"roomId":")" + std::string(handler::kMaxStartBody, 'x') + "\"}", 413,
       "Request body too large\n", {{"reason", "body_too_large"}}},
      {"taken by this tenant", "t1", R"({"roomId":"abc"})", 409, "room abc already exists\n", {{"roomId", "abc"}}},
      {"taken by another tenant", "t2", R"({"roomId":"abc"})", 409, "room abc already exists\n", {{"roomId", "abc"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logs_.Clear();
    auto w = Start(c.tenant, c.body);
    ExpectPlainError(w, c.status, c.text);
    const auto lines = logs_.Events("stream.start.failed");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["level"], "WARN");
    EXPECT_EQ(lines[0]["meta"], c.meta);
    if (c.status == 409) {
      EXPECT_EQ(lines[0]["message"], "Failed to create stream room");
      EXPECT_EQ(lines[0]["error"]["message"], "room abc already exists");
    }
    if (c.status == 400) {
      EXPECT_EQ(lines[0]["message"], "Invalid stream start request body");
    }
  }
  EXPECT_EQ(metrics::ActiveSessions().Value(), g0) << "no refusal creates a room";
  // Neither conflicting start took the room over: it still belongs to t1.
  EXPECT_EQ(h_.Manager->GetRoom("abc")->TenantID, "t1");
}

// Without a token the guard answers 401 itself and no room is made. OPTIONS requests get 200 with
// an empty body even without a token.
TEST_F(ControlAPI, GuardAndOptions) {
  // No token: the guard answers and the endpoint does not run.
  auto w = Start("", "{}");
  ExpectPlainError(w, 401, "Unauthorized\n");
  EXPECT_TRUE(h_.Manager->GetAllRooms("").empty());
  ExpectPlainError(Status(""), 401, "Unauthorized\n");

  for (Method m : {&handler::Handler::StartStream, &handler::Handler::StopStream}) {
    auto o = Call(m, "OPTIONS", "", "{}", "x");
    EXPECT_EQ(o.Status(), 200);
    EXPECT_EQ(o.body(), "");
  }
  EXPECT_TRUE(h_.Manager->GetAllRooms("").empty());
}

TEST_F(ControlAPI, StatusListsOnlyTheCallersRooms) {
  // An empty result is written as an empty array, not null, and every status call logs one DEBUG
  // line.
  auto empty = Status("t1");
  EXPECT_EQ(empty.Status(), 200);
  EXPECT_EQ(empty.headers().Get("Content-Type"), "application/json");
  EXPECT_EQ(empty.body(), "{\"success\":true,\"rooms\":[]}\n");
  ASSERT_EQ(logs_.Events("stream.status.requested").size(), 1u);
  EXPECT_EQ(logs_.Events("stream.status.requested")[0]["level"], "DEBUG");

  ASSERT_EQ(Start("t1", R"({"roomId":"mine"})").Status(), 200);
  ASSERT_EQ(Start("t2", R"({"roomId":"theirs"})").Status(), 200);
  // isActive reflects the room's own flag, so it is set here to see true in the answer.
  h_.Manager->GetRoom("mine")->SetActive(true);
  const std::string created = base::FormatRFC3339Local(h_.Manager->GetRoom("mine")->CreatedAt);
  // Only t1's room is listed even though t2 owns another one; createdAt uses the same local RFC
  // 3339 formatter, which prints UTC under the TZ set in SetUp.
  EXPECT_EQ(Status("t1").body(), R"({"success":true,"rooms":[{"id":"mine","tenantId":"t1","createdAt":")" + created +
                                     R"(","isActive":true}]})" + "\n");
}

TEST_F(ControlAPI, StopIsScopedToTheCallersTenant) {
  ASSERT_EQ(Start("t1", R"({"roomId":"r1"})").Status(), 200);
  logs_.Clear();

  // Another tenant's room gets the same 404 text as a room that does not exist, and each attempt
  // logs one stop-failure line.
  for (const auto& [tenant, id] : std::vector<std::pair<std::string, std::string>>{{"t2", "r1"}, {"t1", "nope"}}) {
    SCOPED_TRACE(tenant + "/" + id);
    logs_.Clear();
    ExpectPlainError(Stop(tenant, id), 404, "room " + id + " not found\n");
    const auto lines = logs_.Events("stream.stop.failed");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["message"], "Failed to stop stream room");
    EXPECT_EQ(lines[0]["meta"]["roomId"], id);
    EXPECT_EQ(lines[0]["error"]["message"], "room " + id + " not found");
  }
  ASSERT_NE(h_.Manager->GetRoom("r1"), nullptr) << "another tenant cannot stop it";

  logs_.Clear();
  auto w = Stop("t1", "r1");
  EXPECT_EQ(w.Status(), 200);
  EXPECT_EQ(w.headers().Get("Content-Type"), "application/json");
  // Keys come in the order message then success here, unlike the start answer.
  EXPECT_EQ(w.body(), "{\"message\":\"Stream stopped successfully\",\"success\":true}\n");
  EXPECT_EQ(h_.Manager->GetRoom("r1"), nullptr);
  std::vector<std::string> events;
  for (const auto& l : logs_.Lines()) events.push_back(l["event"]);
  // The stop event is logged before the room's close event.
  EXPECT_EQ(events, (std::vector<std::string>{"stream.stopped", "room.closed"}));
  // Once removed, a second stop of the same room is a 404.
  ExpectPlainError(Stop("t1", "r1"), 404, "room r1 not found\n");
}

}  // namespace
