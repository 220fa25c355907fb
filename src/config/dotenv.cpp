/*
 * Reads an env-style file and copies its assignments into the process environment. ParseDotenv
 * strips a leading byte order mark and CRLF line ends, then one parser walks the text with a
 * position and a line counter. It returns every assignment in file order or stops at the first
 * syntax error. LoadDotenv reads the file whole and parses it before calling setenv, so a syntax
 * error leaves the environment untouched.
 */
#include "config/dotenv.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace config {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9'); }

std::string withoutCarriageReturns(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Only a carriage return directly before a line feed is dropped; a lone one stays and becomes
    // part of a value.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

class parser {
 public:
  explicit parser(std::string_view text) : s_(text) {}

  // Each round consumes one blank line, one comment or one assignment. parseAssignment always
  // stops at the newline or the end, so the newline branch counts every line.
  base::Result<Assignments> run() {
    Assignments out;
    while (true) {
      skipBlanks();
      if (atEnd()) return out;
      if (s_[pos_] == '\n') {
        newline();
        continue;
      }
      if (s_[pos_] == '#') {
        skipToLineEnd();
        continue;
      }
      auto assignment = parseAssignment();
      if (!assignment) return std::unexpected(std::move(assignment.error()));
      out.push_back(std::move(*assignment));
    }
  }

 private:
  bool atEnd() const { return pos_ >= s_.size(); }
  void skipBlanks() {
    while (!atEnd() && isBlank(s_[pos_])) ++pos_;
  }
  void skipToLineEnd() {
    while (!atEnd() && s_[pos_] != '\n') ++pos_;
  }
  void newline() {
    ++pos_;
    ++line_;
  }

  std::unexpected<base::Error> fail(int line, std::string_view what) const {
    return base::Fail("line " + std::to_string(line) + ": " + std::string(what), kDotenvSyntax);
  }

  base::Result<std::pair<std::string, std::string>> parseAssignment() {
    // export is a prefix only when a blank follows it, so export=1 or exportFOO is still read as a
    // variable name.
    if (s_.substr(pos_).starts_with("export") && pos_ + 6 < s_.size() && isBlank(s_[pos_ + 6])) {
      pos_ += 6;
      skipBlanks();
    }
    const size_t name_start = pos_;
    if (atEnd() || !isNameStart(s_[pos_])) return fail(line_, "expected a variable name");
    while (!atEnd() && isNameChar(s_[pos_])) ++pos_;
    std::string name(s_.substr(name_start, pos_ - name_start));
    skipBlanks();
    if (atEnd() || s_[pos_] != '=') return fail(line_, "expected '=' after " + name);
    ++pos_;
    const size_t before_blanks = pos_;
    skipBlanks();
    // parseUnquoted needs this: with A= #x the '#' starts a comment and the value is empty, while
    // A=#x keeps #x as the value.
    const bool blank_before_value = pos_ > before_blanks;

    base::Result<std::string> value = std::string();
    if (!atEnd() && (s_[pos_] == '\'' || s_[pos_] == '"')) {
      value = parseQuoted();
      if (value) {
        skipBlanks();
        if (!atEnd() && s_[pos_] == '#') skipToLineEnd();
        // Only blanks and a comment may follow a closing quote, e.g. A="x" y fails.
        if (!atEnd() && s_[pos_] != '\n') return fail(line_, "unexpected text after the closing quote");
      }
    } else {
      value = parseUnquoted(blank_before_value);
    }
    if (!value) return std::unexpected(std::move(value.error()));
    // The value reaches setenv as a C string, where a NUL would cut it short, so it is rejected.
    if (value->find('\0') != std::string::npos) return fail(line_, "NUL byte in the value of " + name);
    return std::pair{std::move(name), std::move(*value)};
  }

  // To the end of the line; a '#' after a blank starts a comment.
  base::Result<std::string> parseUnquoted(bool blank_before) {
    const size_t start = pos_;
    size_t end = start;
    while (end < s_.size() && s_[end] != '\n') {
      const bool comment = s_[end] == '#' && (end == start ? blank_before : isBlank(s_[end - 1]));
      if (comment) break;
      ++end;
    }
    std::string_view v = s_.substr(start, end - start);
    while (!v.empty() && isBlank(v.back())) v.remove_suffix(1);
    skipToLineEnd();
    return std::string(v);
  }

  base::Result<std::string> parseQuoted() {
    const char quote = s_[pos_];
    // The error for a missing closing quote names the line where the value began, since line_
    // moves past every newline inside it.
    const int start_line = line_;
    ++pos_;
    std::string out;
    while (!atEnd()) {
      const char c = s_[pos_];
      if (c == quote) {
        ++pos_;
        return out;
      }
      if (c == '\n') ++line_;
      // Escapes apply only inside double quotes and only when a character follows. An unknown one
      // such as \q is not decoded, so both the backslash and the q are copied.
      if (c == '\\' && quote == '"' && pos_ + 1 < s_.size()) {
        const char e = s_[pos_ + 1];
        const char* decoded = nullptr;
        switch (e) {
          case 'n': decoded = "\n"; break;
          case 'r': decoded = "\r"; break;
          case 't': decoded = "\t"; break;
          case '\\': decoded = "\\"; break;
          case '"': decoded = "\""; break;
          case '\'': decoded = "'"; break;
          case '$': decoded = "$"; break;
          default: break;
        }
        if (decoded != nullptr) {
          out += decoded;
          pos_ += 2;
          continue;
        }
      }
      out += c;
      ++pos_;
    }
    return fail(start_line, quote == '"' ? "unterminated double-quoted value"
                                         : "unterminated single-quoted value");
  }

  std::string_view s_;
  size_t pos_ = 0;
  int line_ = 1;
};

struct fileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

base::Result<std::string> readFile(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, fileCloser> f(std::fopen(path.c_str(), "rb"));
  if (!f) {
    const int err = errno;
    return base::Fail("open " + path.string() + ": " + std::strerror(err),
                      err == ENOENT ? kDotenvNotFound : kDotenvUnreadable);
  }
  std::string text;
  char buf[4096];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) text.append(buf, n);
  if (std::ferror(f.get())) {
    return base::Fail("read " + path.string() + ": " + std::strerror(errno), kDotenvUnreadable);
  }
  return text;
}

}  // namespace

base::Result<Assignments> ParseDotenv(std::string_view text) {
  if (text.starts_with("\xef\xbb\xbf")) text.remove_prefix(3);  // a BOM from Windows editors
  const std::string normalised = withoutCarriageReturns(text);
  return parser(normalised).run();
}

base::Status LoadDotenv(const std::filesystem::path& path) {
  auto text = readFile(path);
  if (!text) return std::unexpected(std::move(text.error()));
  auto assignments = ParseDotenv(*text);
  if (!assignments) {
    return std::unexpected(
        base::Error::Wrap("parse " + path.string() + ": ", std::move(assignments.error()), kDotenvSyntax));
  }
  // Presence is judged before anything is set, so a name repeated in the file takes its last value.
  std::vector<bool> absent;
  absent.reserve(assignments->size());
  for (const auto& [name, value] : *assignments) absent.push_back(std::getenv(name.c_str()) == nullptr);
  for (size_t i = 0; i < assignments->size(); ++i) {
    if (!absent[i]) continue;
    const auto& [name, value] = (*assignments)[i];
    // The overwrite flag lets a later line for the same name replace the value an earlier line
    // just set; names present before the load are skipped above.
    if (::setenv(name.c_str(), value.c_str(), 1) != 0) {
      return base::Fail("set " + name + ": " + std::strerror(errno), kDotenvUnreadable);
    }
  }
  return {};
}

}  // namespace config
