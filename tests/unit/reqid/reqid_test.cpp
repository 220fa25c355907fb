/*
 * Tests request ID handling. IsValid accepts only canonical UUID version 4 text or 26-character
 * ULID text. New yields fresh lowercase version 4 UUIDs, and the context helpers store an ID and
 * read it back. Middleware keeps the first incoming X-Request-Id header if it is valid and
 * otherwise generates one. It puts the ID in the request context before the inner handler runs and
 * leaves it as the only X-Request-Id on the response. RunMiddleware drives the middleware on a
 * private io_context and records what the inner handler saw.
 */
#include "reqid/reqid.hpp"

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "http/buffered_response.hpp"

namespace {

namespace asio = boost::asio;

// One row of the table. name becomes the test name's suffix, so it must contain only letters,
// digits and underscores.
struct ValidityCase {
  const char* name;
  std::string id;
  bool valid;
};

class IsValidTest : public ::testing::TestWithParam<ValidityCase> {};

TEST_P(IsValidTest, AcceptsExactlyUUIDv4AndULID) {
  EXPECT_EQ(reqid::IsValid(GetParam().id), GetParam().valid) << GetParam().id;
}

// A UUID needs hyphens at the fixed places, version digit 4 and a variant digit of 8, 9, A or B. A
// ULID has 26 characters in either case, without I, L, O or U, and its first character lies from 0
// to 7. Braces, whitespace, NUL bytes, other lengths and free text are refused.
INSTANTIATE_TEST_SUITE_P(
    Table, IsValidTest,
    ::testing::Values(
        ValidityCase{"uuid_lower", "3f2a9c1e-5b7d-4e8f-9a0b-1c2d3e4f5a6b", true},
        ValidityCase{"uuid_upper", "3F2A9C1E-5B7D-4E8F-BA0B-1C2D3E4F5A6B", true},
        ValidityCase{"uuid_variant_8", "00000000-0000-4000-8000-000000000000", true},
        ValidityCase{"uuid_variant_A", "00000000-0000-4000-A000-000000000000", true},
        ValidityCase{"uuid_version_1", "3f2a9c1e-5b7d-1e8f-9a0b-1c2d3e4f5a6b", false},
        ValidityCase{"uuid_variant_c", "3f2a9c1e-5b7d-4e8f-ca0b-1c2d3e4f5a6b", false},
        ValidityCase{"uuid_variant_7", "3f2a9c1e-5b7d-4e8f-7a0b-1c2d3e4f5a6b", false},
        ValidityCase{"uuid_no_hyphens", "3f2a9c1e5b7d4e8f9a0b1c2d3e4f5a6b", false},
        ValidityCase{"uuid_hyphen_moved", "3f2a9c1e5-b7d-4e8f-9a0b-1c2d3e4f5a6b", false},
        ValidityCase{"uuid_non_hex", "3f2a9c1e-5b7d-4e8f-9a0b-1c2d3e4f5a6g", false},
        ValidityCase{"uuid_braced", "{3f2a9c1e-5b7d-4e8f-9a0b-1c2d3e4f5a6b}", false},
        ValidityCase{"uuid_trailing_lf", "3f2a9c1e-5b7d-4e8f-9a0b-1c2d3e4f5a6b\n", false},
        ValidityCase{"uuid_trailing_space", "3f2a9c1e-5b7d-4e8f-9a0b-1c2d3e4f5a6b ", false},
        ValidityCase{"uuid_leading_space", " 3f2a9c1e-5b7d-4e8f-9a0b-1c2d3e4f5a6b", false},
        ValidityCase{"ulid_upper", "01ARZ3NDEKTSV4RRFFQ69G5FAV", true},
        ValidityCase{"ulid_lower", "01arz3ndektsv4rrffq69g5fav", true},
        ValidityCase{"ulid_first_7", "7ZZZZZZZZZZZZZZZZZZZZZZZZZ", true},
        ValidityCase{"ulid_first_8", "8ZZZZZZZZZZZZZZZZZZZZZZZZZ", false},
        ValidityCase{"ulid_letter_first", "A1ARZ3NDEKTSV4RRFFQ69G5FAV", false},
        ValidityCase{"ulid_with_I", "01ARZ3NDEKTSV4RRFFQ69G5FAI", false},
        ValidityCase{"ulid_with_l", "01ARZ3NDEKTSV4RRFFQ69G5FAl", false},
        ValidityCase{"ulid_with_O", "01ARZ3NDEKTSV4RRFFQ69G5FAO", false},
        ValidityCase{"ulid_with_u", "01ARZ3NDEKTSV4RRFFQ69G5FAu", false},
        ValidityCase{"ulid_25_chars", "01ARZ3NDEKTSV4RRFFQ69G5FA", false},
        ValidityCase{"ulid_27_chars", "01ARZ3NDEKTSV4RRFFQ69G5FAVX", false},
        ValidityCase{"ulid_trailing_lf", "01ARZ3NDEKTSV4RRFFQ69G5FA\n", false},
        ValidityCase{"ulid_with_hyphen", "01ARZ3NDEKTSV4RRFFQ69G5F-V", false},
        ValidityCase{"ulid_with_nul", std::string("01ARZ3NDEKTSV4RRFFQ69G5F\0V", 26), false},
        ValidityCase{"empty", "", false},
        ValidityCase{"over_100_bytes", std::string(101, '0'), false},
        ValidityCase{"free_text", "my-request", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NewTest, IsLowerCaseVersion4AndFresh) {
  const std::string a = reqid::New();
  const std::string b = reqid::New();
  EXPECT_TRUE(reqid::IsValid(a));
  EXPECT_NE(a, b);
  // Index 14 is the first character of the third group, which holds the version digit.
  EXPECT_EQ(a[14], '4');
  // Generated letters must be lowercase, even though IsValid also accepts upper case.
  for (char c : a) EXPECT_FALSE(c >= 'A' && c <= 'Z') << a;
}

// Random bytes are drawn in batches per thread: ids must stay valid and distinct across many
// refills and on several threads at once.
TEST(NewTest, DistinctAcrossBatchesAndThreads) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 1000;
  std::vector<std::vector<std::string>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread writes only its own vector, so no lock is needed. The vectors are read only
    // after every join.
    threads.emplace_back([&ids, t] {
      // 4 × 1000 = 4000 ids, all of which must be distinct.
      for (int i = 0; i < kPerThread; ++i) ids[t].push_back(reqid::New());
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::string> seen;
  for (const auto& list : ids) {
    for (const auto& id : list) {
      EXPECT_TRUE(reqid::IsValid(id)) << id;
      EXPECT_TRUE(seen.insert(id).second) << "repeated " << id;
    }
  }
}

TEST(ContextTest, StoresACopyAndReadsItBack) {
  const base::RequestContext empty;
  // WithRequestID returns a new context and leaves the original empty. Reading a context without
  // the key gives an empty string.
  const auto ctx = reqid::WithRequestID(empty, "abc");
  EXPECT_EQ(reqid::RequestIDFromContext(ctx), "abc");
  EXPECT_EQ(reqid::RequestIDFromContext(empty), "");
  EXPECT_TRUE(empty.Empty());
}

TEST(ContextTest, ValueOfAnotherTypeReadsAsEmpty) {
  // A value stored under the same key but with type int is not read as an ID.
  const auto ctx = base::RequestContext().With(reqid::kRequestIdKey, 42);
  EXPECT_EQ(reqid::RequestIDFromContext(ctx), "");
}

// Runs the middleware around a handler that records what it saw.
struct Seen {
  std::string ctx_id;
  std::string response_header;  // the X-Request-Id already set when the handler ran
};

Seen RunMiddleware(const std::vector<std::string>& sent, http::BufferedResponseWriter& w) {
  Seen seen;
  // Captures the context ID and the response header before writing anything, then answers 401 so
  // tests can check that the header survives an error reply.
  http::Handler inner = [&seen](http::ResponseWriter& rw,
                                http::Request& r) -> asio::awaitable<void> {
    seen.ctx_id = reqid::RequestIDFromContext(r.ctx);
    seen.response_header = std::string(rw.Header().Get("X-Request-Id"));
    http::WriteError(rw, "unauthorized", 401);
    co_return;
  };
  http::Request req;
  req.method = "GET";
  req.path = "/health";
  // Each entry is added as a separate header, so tests can send several X-Request-Id values.
  for (const auto& v : sent) req.headers.Add("X-Request-Id", v);
  auto handler = reqid::Middleware(inner);
  asio::io_context io;
  asio::co_spawn(io, handler(w, req), asio::detached);
  io.run();
  return seen;
}

TEST(MiddlewareTest, EchoesAValidIdUnchanged) {
  // A valid upper-case ID is echoed as sent, not lowercased.
  const std::string upper = "3F2A9C1E-5B7D-4E8F-9A0B-1C2D3E4F5A6B";
  http::BufferedResponseWriter w;
  const Seen seen = RunMiddleware({upper}, w);
  EXPECT_EQ(seen.ctx_id, upper);
  EXPECT_EQ(seen.response_header, upper);
  // The response carries exactly one X-Request-Id value.
  EXPECT_EQ(w.headers().Values("X-Request-Id"), std::vector<std::string_view>{upper});
  EXPECT_EQ(w.Status(), 401);
}

TEST(MiddlewareTest, ReplacesMissingOrMalformedIds) {
  // No header, an empty value, free text and a ULID with a trailing space are all replaced.
  for (const std::vector<std::string>& sent :
       {std::vector<std::string>{}, {""}, {"not-an-id"}, {"01ARZ3NDEKTSV4RRFFQ69G5FAV "}}) {
    http::BufferedResponseWriter w;
    const Seen seen = RunMiddleware(sent, w);
    EXPECT_TRUE(reqid::IsValid(seen.ctx_id)) << seen.ctx_id;
    // 36 characters means a generated UUID, never a ULID.
    EXPECT_EQ(seen.ctx_id.size(), 36u);
    EXPECT_EQ(seen.ctx_id, w.headers().Get("X-Request-Id"));
    if (!sent.empty()) {
      EXPECT_NE(seen.ctx_id, sent[0]);
    }
  }
}

TEST(MiddlewareTest, ExaminesOnlyTheFirstHeader) {
  const std::string ulid = "01ARZ3NDEKTSV4RRFFQ69G5FAV";
  {
    http::BufferedResponseWriter w;
    // Only the first header is examined. A valid first value wins over a valid second one, and a
    // bad first value forces a new ID even when a valid one follows.
    EXPECT_EQ(RunMiddleware({ulid, "3f2a9c1e-5b7d-4e8f-9a0b-1c2d3e4f5a6b"}, w).ctx_id, ulid);
  }
  {
    http::BufferedResponseWriter w;
    const Seen seen = RunMiddleware({"bad", ulid}, w);
    EXPECT_NE(seen.ctx_id, ulid);
    EXPECT_TRUE(reqid::IsValid(seen.ctx_id));
  }
}

TEST(MiddlewareTest, ReplacesAResponseHeaderSetEarlier) {
  http::BufferedResponseWriter w;
  // A value set before the middleware runs is replaced, not added to, so a single header remains.
  w.Header().Set("X-Request-Id", "stale");
  const Seen seen = RunMiddleware({}, w);
  EXPECT_EQ(w.headers().Values("X-Request-Id"), std::vector<std::string_view>{seen.ctx_id});
}

}  // namespace
