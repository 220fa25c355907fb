/*
 * Table tests for the URL helpers. CleanPath normalises a path to an absolute form with no empty,
 * "." or ".." segments. ParseTarget splits a request target into a percent-decoded path and a raw
 * query. EscapePath percent-encodes everything outside the path character set.
 */
#include "http/url.hpp"

#include <gtest/gtest.h>

namespace http {
namespace {

TEST(CleanPath, Cases) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"/", "/"},
      {"", "/"},
      {"/a/b", "/a/b"},
      {"//x", "/x"},
      {"/a//b///c", "/a/b/c"},
      {"/a/./b", "/a/b"},
      {"/a/../b", "/b"},
      {"/..", "/"},
      {"/../../a", "/a"},
      {"/a/b/..", "/a"},
      {"/a/b/../", "/a/"},
      {"/dir/", "/dir/"},
      {"/.", "/"},
      {"/a/.b/..c", "/a/.b/..c"},  // dots inside names are names
      {"a/b", "/a/b"},
  };
  // A trailing slash survives cleaning ("/a/b/../" becomes "/a/"), ".." above the root stays at
  // "/", and relative input gains a leading slash.
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << "in: " << c.in;
}

TEST(ParseTarget, Forms) {
  struct Case {
    const char* target;
    const char* path;
    const char* query;
  } cases[] = {
      {"/a/b?x=1&y=%20", "/a/b", "x=1&y=%20"},  // the query stays raw
      {"/%2eenv", "/.env", ""},
      {"/a%2Fb", "/a/b", ""},
      {"/sp%20ace+plus", "/sp ace+plus", ""},
      {"http://host:9080/x?q", "/x", "q"},
      {"http://host", "/", ""},
      {"/frag#x", "/frag", ""},
  };
  for (const auto& c : cases) {
    auto t = ParseTarget(c.target);
    // ASSERT ends the test at the first target that fails to parse, because t is dereferenced
    // below.
    ASSERT_TRUE(t) << c.target;
    EXPECT_EQ(t->path, c.path) << c.target;
    EXPECT_EQ(t->raw_query, c.query) << c.target;
  }
}

TEST(ParseTarget, RejectsBadEscapesAndForms) {
  // Rejected inputs: a malformed or truncated % escape, the asterisk form, an empty target, and a
  // path with neither a leading slash nor a scheme.
  for (const char* bad : {"/%zz", "/a%2", "/%", "*", "", "host/x"}) {
    EXPECT_FALSE(ParseTarget(bad)) << bad;
  }
  // The error message quotes the offending escape as it appeared, three characters long.
  EXPECT_EQ(ParseTarget("/%zz").error().Message(), "invalid URL escape \"%zz\"");
}

TEST(EscapePath, KeepsPathCharactersAndEscapesTheRest) {
  // Space, %, ? and # are escaped, and the two non-ASCII bytes become %C3%A9 with upper-case hex.
  EXPECT_EQ(EscapePath("/a b/%?#\xc3\xa9"), "/a%20b/%25%3F%23%C3%A9");
  // Unreserved characters, plus ':' and '@', pass through unchanged.
  EXPECT_EQ(EscapePath("/a-b_c.d~e:f@g"), "/a-b_c.d~e:f@g");
}

}  // namespace
}  // namespace http
