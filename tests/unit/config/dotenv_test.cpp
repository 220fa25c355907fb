/*
 * Tests the dotenv parser against a table of inputs, checks its syntax errors, and tests the
 * loader that applies a file to the process environment. ParseDotenv returns either an ordered
 * list of name/value pairs or an error whose kind is kDotenvSyntax and whose message begins with
 * "line N: ". LoadDotenv parses a file and sets only the variables the environment lacked before
 * the load. LoadTest gives each test its own temporary directory and variable names unique to the
 * process, and it unsets every name it handed out, so tests cannot leak into one another.
 */
#include "config/dotenv.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// name becomes the gtest parameter name, so it must be unique within the table and use only
// letters, digits and underscores.
struct ParseCase {
  const char* name;
  std::string text;
  config::Assignments want;
};

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, Assignments) {
  auto got = config::ParseDotenv(GetParam().text);
  // ASSERT stops the test before a failed result is dereferenced, and it prints the parser's
  // message.
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParseTest,
    ::testing::Values(
        ParseCase{"empty", "", {}},
        ParseCase{"comments_and_blanks", "# top\n\n   \n\t# indented\n", {}},
        ParseCase{"plain", "A=1\nB=two words\n", {{"A", "1"}, {"B", "two words"}}},
        ParseCase{"no_final_newline", "A=1", {{"A", "1"}}},
        ParseCase{"crlf", "A=1\r\nB=2\r\n", {{"A", "1"}, {"B", "2"}}},
        ParseCase{"bom", "\xef\xbb\xbf" "A=1\n", {{"A", "1"}}},
        ParseCase{"blanks_around", "  A  =  x y  \n", {{"A", "x y"}}},
        ParseCase{"empty_value", "A=\nB=   \n", {{"A", ""}, {"B", ""}}},
        ParseCase{"export", "export PUBLIC_IP=10.0.0.1\n", {{"PUBLIC_IP", "10.0.0.1"}}},
        ParseCase{"name_export", "export=1\nexporter=2\n", {{"export", "1"}, {"exporter", "2"}}},
        ParseCase{"inline_comment", "A=b # note\nB=c\t#tab\n", {{"A", "b"}, {"B", "c"}}},
        ParseCase{"hash_in_word", "PASS=ab#cd\n", {{"PASS", "ab#cd"}}},
        ParseCase{"only_comment", "A= # nothing\nB=#x\n", {{"A", ""}, {"B", "#x"}}},
        ParseCase{"equals_in_value", "URL=http://h/?a=b\n", {{"URL", "http://h/?a=b"}}},
        ParseCase{"quotes_inside_unquoted", "A=it's \"x\"\n", {{"A", "it's \"x\""}}},
        ParseCase{"single_quoted_literal", "A='x \\n $HOME # y'\n", {{"A", "x \\n $HOME # y"}}},
        ParseCase{"double_quoted_escapes", "A=\"l1\\nl2\\t\\\"q\\\" \\\\ \\$\"\n",
                  {{"A", "l1\nl2\t\"q\" \\ $"}}},
        ParseCase{"unknown_escape_kept", "A=\"C:\\path\"\n", {{"A", "C:\\path"}}},
        ParseCase{"quoted_keeps_blanks", "A=\"  x  \"  # c\n", {{"A", "  x  "}}},
        ParseCase{"quoted_multiline", "A=\"one\ntwo\"\nB='3\n4'\nC=5\n",
                  {{"A", "one\ntwo"}, {"B", "3\n4"}, {"C", "5"}}},
        ParseCase{"empty_quotes", "A=\"\"\nB=''\n", {{"A", ""}, {"B", ""}}},
        ParseCase{"repeated_name", "A=1\nA=2\n", {{"A", "1"}, {"A", "2"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// line is the 1-based line number that the error message must start with.
struct SyntaxErrorCase {
  const char* name;
  std::string text;
  int line;
};

class SyntaxErrorTest : public ::testing::TestWithParam<SyntaxErrorCase> {};

TEST_P(SyntaxErrorTest, NamesTheLine) {
  auto got = config::ParseDotenv(GetParam().text);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Kind(), config::kDotenvSyntax);
  const std::string prefix = "line " + std::to_string(GetParam().line) + ": ";
  // Only the prefix is fixed; the rest of the message is free text.
  EXPECT_TRUE(got.error().Message().starts_with(prefix)) << got.error().Message();
}

INSTANTIATE_TEST_SUITE_P(
    Table, SyntaxErrorTest,
    ::testing::Values(SyntaxErrorCase{"no_equals", "A=1\nJUSTNAME\n", 2},
                      SyntaxErrorCase{"export_without_value", "export A\n", 1},
                      SyntaxErrorCase{"bad_name", "A=1\n\n1A=2\n", 3},
                      SyntaxErrorCase{"dash_in_name", "MY-VAR=1\n", 1},
                      SyntaxErrorCase{"no_name", "=1\n", 1},
                      SyntaxErrorCase{"unterminated_double", "A=1\nB=\"open\nC=2\n", 2},
                      SyntaxErrorCase{"unterminated_single", "B='open", 1},
                      SyntaxErrorCase{"text_after_quote", "A=\"x\"y\n", 1},
                      SyntaxErrorCase{"line_after_multiline", "A=\"1\n2\"\nB\n", 3},
                      SyntaxErrorCase{"nul_byte", std::string("A=x\0y\n", 6), 1}),
    [](const auto& info) { return std::string(info.param.name); });

// A scratch directory and variable names unique to this process.
class LoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/dotenv_test_XXXXXX";
    // mkdtemp fills in the X characters of tmpl in place, so tmpl then holds the created path. A
    // failure here aborts the test before dir_ is used.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The pid in the prefix keeps test processes running in parallel from touching each other's
    // variables.
    prefix_ = "DOTENV_TEST_" + std::to_string(::getpid()) + "_";
  }
  void TearDown() override {
    for (const auto& n : names_) ::unsetenv(n.c_str());
    std::filesystem::remove_all(dir_);
  }
  // Every variable a test sets must be obtained through Var, because TearDown unsets only the
  // names recorded here.
  std::string Var(const std::string& n) {
    names_.push_back(prefix_ + n);
    return names_.back();
  }
  // Every call writes the same path, so a second call replaces the file. Binary mode keeps \r\n
  // and other bytes exactly as given.
  std::filesystem::path Write(const std::string& text) {
    auto p = dir_ / ".env";
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  static const char* Get(const std::string& n) { return std::getenv(n.c_str()); }

  std::filesystem::path dir_;
  std::string prefix_;
  std::vector<std::string> names_;
};

// SET and EMPTY exist before the load, so their file values are ignored, even for the empty one.
// TWICE ends as "last": a name first set by the file itself is overwritten by a later line of the
// same file.
TEST_F(LoadTest, FillsOnlyVariablesTheEnvironmentLacks) {
  const auto set = Var("SET"), empty = Var("EMPTY"), fresh = Var("FRESH"), twice = Var("TWICE");
  ::setenv(set.c_str(), "from-env", 1);
  ::setenv(empty.c_str(), "", 1);
  const auto path = Write(set + "=from-file\n" + empty + "=from-file\n" + fresh + "=new\n" + twice +
                          "=first\n" + twice + "=last\n");
  ASSERT_TRUE(config::LoadDotenv(path));
  EXPECT_STREQ(Get(set), "from-env");
  EXPECT_STREQ(Get(empty), "");  // present, though empty: the environment still wins
  EXPECT_STREQ(Get(fresh), "new");
  EXPECT_STREQ(Get(twice), "last");
}

TEST_F(LoadTest, ABrokenFileSetsNothing) {
  const auto a = Var("A"), b = Var("B");
  const auto path = Write(a + "=1\n" + b + "=\"never closed\n");
  auto st = config::LoadDotenv(path);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Kind(), config::kDotenvSyntax);
  EXPECT_NE(st.error().Message().find("line 2"), std::string::npos) << st.error().Message();
  EXPECT_EQ(Get(a), nullptr);
  EXPECT_EQ(Get(b), nullptr);
}

TEST_F(LoadTest, MissingAndUnreadableFilesHaveTheirOwnKinds) {
  auto missing = config::LoadDotenv(dir_ / "absent.env");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Kind(), config::kDotenvNotFound);

  // A directory exists but cannot be read as a file, so it gets kDotenvUnreadable rather than
  // kDotenvNotFound.
  auto directory = config::LoadDotenv(dir_);
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().Kind(), config::kDotenvUnreadable);
}

}  // namespace
