/*
 * Checks the static file server against a throwaway tree built for each test: regular files,
 * dot-named entries, nested directories, and symlinks that point inside and outside the root.
 * SetUp writes the tree, and each case calls ServeStatic through Get into a buffered writer.
 * Assertions then read the status, headers and body back from that writer. The cases cover content
 * types by extension, refusal of hidden names (escaped dots included), staying inside the root,
 * HEAD lengths, method refusal, directory redirects and listings, and the coroutine Handler
 * wrapper. TearDown removes the whole tree.
 */
#include "http/static_files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "http/content_type.hpp"
#include "run_handler.hpp"

namespace http {
namespace {

namespace fs = std::filesystem;

class StaticFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the directory name keeps separate test processes from sharing a tree.
    // remove_all clears anything left by an earlier run with the same id before files are written.
    base_ = fs::temp_directory_path() / ("static_test_" + std::to_string(::getpid()));
    fs::remove_all(base_);
    root_ = base_ / "root";
    Write("hello.txt", "hi");
    Write("app.js", "x()");
    // The upper-case extension checks that the content type lookup ignores case ("text/css" is
    // expected).
    Write("style.CSS", "a{}");
    Write("noext", "raw");
    Write(".env", "SECRET=1");
    Write(".git/config", "secret");
    Write("sub/index.html", "<h1>sub</h1>");
    Write("sub/.hidden", "h");
    Write("list/a.txt", "a");
    // A name containing <, & and > checks that the listing escapes both the href and the visible
    // text.
    Write("list/b<&>.txt", "b");
    Write("list/.hidden", "h");
    fs::create_directories(root_ / "list/inner");
    fs::create_directories(base_ / "outside");
    std::ofstream(base_ / "outside/secret.txt") << "outside";
    // This relative target resolves from root_ to base_/outside/secret.txt, which is outside the
    // served root, so a request through it must get 404.
    fs::create_symlink("../outside/secret.txt", root_ / "link-out");
    // A directory symlink that leads out of the root, so a path through it (/dir-out/secret.txt)
    // must also be refused.
    fs::create_symlink(base_ / "outside", root_ / "dir-out");
    // A symlink that stays inside the root; serving it must return the content of hello.txt.
    fs::create_symlink("hello.txt", root_ / "link-in");
  }
  void TearDown() override { fs::remove_all(base_); }

  // Parent directories are created first, so nested paths such as ".git/config" can be written in
  // one call; binary mode keeps the bytes exactly as given.
  void Write(const std::string& rel, const std::string& content) {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel, std::ios::binary) << content;
  }

  // Builds a request for the method and target, runs ServeStatic synchronously, and returns the
  // writer holding the complete response.
  BufferedResponseWriter Get(const std::string& method, const std::string& target) {
    auto req = test_util::MakeRequest(method, target);
    BufferedResponseWriter w;
    ServeStatic(root_, req, w);
    return w;
  }

  fs::path base_;
  fs::path root_;
};

TEST_F(StaticFilesTest, Answers) {
  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* body;          // nullptr = not checked
    const char* content_type;  // nullptr = not checked
  } cases[] = {
      {"GET", "/hello.txt", 200, "hi", "text/plain; charset=utf-8"},
      {"GET", "/app.js", 200, "x()", "text/javascript; charset=utf-8"},
      {"GET", "/style.CSS", 200, "a{}", "text/css; charset=utf-8"},
      {"GET", "/noext", 200, "raw", "application/octet-stream"},
      {"GET", "/sub/", 200, "<h1>sub</h1>", "text/html; charset=utf-8"},
      {"GET", "/link-in", 200, "hi", nullptr},
      // hidden, whether or not the file exists, also when the dot arrives escaped
      {"GET", "/.env", 404, nullptr, nullptr},
      {"GET", "/%2eenv", 404, nullptr, nullptr},
      {"GET", "/%2Egit/config", 404, nullptr, nullptr},
      {"GET", "/.git/config", 404, nullptr, nullptr},
      {"GET", "/sub/.hidden", 404, nullptr, nullptr},
      {"GET", "/.nothing", 404, nullptr, nullptr},
      {"GET", "/missing", 404, "404 page not found\n", nullptr},
      // never outside the root
      {"GET", "/../outside/secret.txt", 404, nullptr, nullptr},
      {"GET", "/link-out", 404, nullptr, nullptr},
      {"GET", "/dir-out/secret.txt", 404, nullptr, nullptr},
      {"GET", "/hello.txt%00.png", 400, nullptr, nullptr},
      {"HEAD", "/hello.txt", 200, "", "text/plain; charset=utf-8"},
      {"POST", "/hello.txt", 405, nullptr, nullptr},
      {"POST", "/missing", 404, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    // Labels any failure with the method and target, so the failing row can be identified.
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    auto w = Get(c.method, c.target);
    EXPECT_EQ(w.Status(), c.status);
    if (c.body) {
      EXPECT_EQ(test_util::BodyOf(w), c.body);
    }
    if (c.content_type) {
      EXPECT_EQ(w.headers().Get("Content-Type"), c.content_type);
    }
    // Only the HEAD row for /hello.txt has status 200 with a checked body (""). The literal "2" is
    // therefore the length of "hi" that GET would send.
    if (c.status == 200 && c.body) {
      // HEAD states the length of the GET answer.
      EXPECT_EQ(w.headers().Get("Content-Length"), std::string(c.method) == "HEAD"
                                                       ? "2"
                                                       : std::to_string(test_util::BodyOf(w).size()));
    }
  }
}

TEST_F(StaticFilesTest, DirectoryWithoutSlashRedirects) {
  // A directory requested without a trailing slash gets a 301 to the slash form, and the query
  // "?x=1" is carried unchanged into Location.
  auto w = Get("GET", "/sub?x=1");
  EXPECT_EQ(w.Status(), 301);
  EXPECT_EQ(w.headers().Get("Location"), "/sub/?x=1");
}

TEST_F(StaticFilesTest, ListingEscapesNamesAndHidesDotEntries) {
  auto w = Get("GET", "/list/");
  ASSERT_EQ(w.Status(), 200);
  EXPECT_EQ(w.headers().Get("Content-Type"), "text/html; charset=utf-8");
  const std::string& html = w.body();
  EXPECT_NE(html.find("<a href=\"./a.txt\">a.txt</a>"), std::string::npos) << html;
  // In the href, < and > are percent-escaped (%3C, %3E) and & becomes &amp;. In the link text, all
  // three become HTML entities.
  EXPECT_NE(html.find("<a href=\"./b%3C&amp;%3E.txt\">b&lt;&amp;&gt;.txt</a>"), std::string::npos)
      << html;
  // Subdirectories are listed with a trailing slash in both the href and the text, even when they
  // are empty.
  EXPECT_NE(html.find("<a href=\"./inner/\">inner/</a>"), std::string::npos) << html;
  // Neither list/.hidden nor any other dot entry may appear in the listing.
  EXPECT_EQ(html.find("hidden"), std::string::npos) << html;
  // a.txt appearing before b<&>.txt shows that entries are sorted by name.
  EXPECT_LT(html.find("a.txt"), html.find("b&lt;"));  // sorted

  auto head = Get("HEAD", "/list/");
  EXPECT_EQ(head.body(), "");
  // HEAD on a listing sends no body but the same Content-Length as the GET listing.
  EXPECT_EQ(head.headers().Get("Content-Length"), std::to_string(html.size()));
}

TEST_F(StaticFilesTest, HandlerServesThroughCoroutine) {
  // StaticFiles wraps the same serving in a Handler. RunHandler drives its coroutine to completion
  // so the body can be read.
  Handler h = StaticFiles(root_);
  auto req = test_util::MakeRequest("GET", "/hello.txt");
  EXPECT_EQ(test_util::BodyOf(test_util::RunHandler(h, req)), "hi");
}

TEST(ContentType, ByExtension) {
  // Only the last path component's extension counts: "a/b.wasm" and upper-case "SDP" map,
  // "dir.js/file" does not, and a name that is only ".js" falls back to application/octet-stream.
  EXPECT_EQ(ContentTypeFor("a/b.wasm"), "application/wasm");
  EXPECT_EQ(ContentTypeFor("x.SDP"), "application/sdp");
  EXPECT_EQ(ContentTypeFor("dir.js/file"), "application/octet-stream");
  EXPECT_EQ(ContentTypeFor(".js"), "application/octet-stream");
}

}  // namespace
}  // namespace http
