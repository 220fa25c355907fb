#pragma once
// The optional .env file: fills variables that the process environment does not have.
//
// Syntax, one assignment per line:
//   NAME=value            value taken to the end of the line, surrounding blanks trimmed;
//                         " #" starts a comment, a '#' inside a word does not
//   export NAME=value     the same
//   NAME='value'          literal; may span lines
//   NAME="value"          \n \r \t \\ \" \' \$ are escapes, other backslashes stay; may span lines
//   # comment, blank lines
// Values are taken literally: no ${VAR} expansion.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace config {

// Error kinds: the caller tells "no file" apart from a broken one.
inline constexpr const char* kDotenvNotFound = "dotenv_not_found";
inline constexpr const char* kDotenvUnreadable = "dotenv_unreadable";
inline constexpr const char* kDotenvSyntax = "dotenv_syntax";

using Assignments = std::vector<std::pair<std::string, std::string>>;

// The assignments of a whole file in order, or the first syntax error with its line number.
base::Result<Assignments> ParseDotenv(std::string_view text);

// Parses the whole file, then sets each variable that the environment lacks; the environment
// wins. A file that does not parse sets nothing. Call before other threads read the
// environment: setenv is not safe against concurrent getenv.
base::Status LoadDotenv(const std::filesystem::path& path);

}  // namespace config
