#pragma once
// A small JSON writer. API answers escape <, > and & (so a body is safe to embed in HTML);
// log lines keep them. Both escape U+2028/U+2029 and write invalid UTF-8 bytes as U+FFFD.
#include <cstdint>
#include <string>
#include <string_view>

namespace base {

enum class JsonEscape { Api, Log };

void AppendJsonString(std::string& out, std::string_view s, JsonEscape mode);
void AppendJsonNumber(std::string& out, int64_t v);
void AppendJsonNumber(std::string& out, uint64_t v);
void AppendJsonNumber(std::string& out, double v);

// Builds one JSON value by appending tokens; commas are placed automatically.
class JsonWriter {
 public:
  explicit JsonWriter(JsonEscape mode) : mode_(mode) {}

  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  JsonWriter& Key(std::string_view key);
  JsonWriter& String(std::string_view v);
  JsonWriter& Int(int64_t v);
  JsonWriter& Uint(uint64_t v);
  JsonWriter& Double(double v);
  JsonWriter& Bool(bool v);
  JsonWriter& Null();
  // Appends already rendered JSON as one value.
  JsonWriter& Raw(std::string_view json);

  const std::string& str() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  void BeforeValue();
  std::string out_;
  JsonEscape mode_;
  bool need_comma_ = false;
};

}  // namespace base
