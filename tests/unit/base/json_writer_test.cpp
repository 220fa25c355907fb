#include "base/json_writer.hpp"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(JsonString, EscapingByMode) {
  struct Case {
    std::string in;
    std::string api;
    std::string log;
  };
  const Case cases[] = {
      {"a<b>&c", R"("a\u003cb\u003e\u0026c")", R"("a<b>&c")"},
      {"q\"b\\n\n\t", R"("q\"b\\n\n\t")", R"("q\"b\\n\n\t")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")", R"("\u0001\u001f")"},
      {"line\u2028sep\u2029", R"("line\u2028sep\u2029")", R"("line\u2028sep\u2029")"},
      {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\"", "\"caf\xc3\xa9 \xe2\x82\xac\""},
      {"bad\xff\xc3", R"("bad\ufffd\ufffd")", R"("bad\ufffd\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")", R"("\ufffd\ufffd\ufffd")"},  // surrogate
      {"\xc0\xaf", R"("\ufffd\ufffd")", R"("\ufffd\ufffd")"},                  // overlong
  };
  for (const auto& c : cases) {
    std::string api, log;
    AppendJsonString(api, c.in, JsonEscape::Api);
    AppendJsonString(log, c.in, JsonEscape::Log);
    // Streaming c.in into the failure message shows which row broke.
    EXPECT_EQ(api, c.api) << c.in;
    EXPECT_EQ(log, c.log) << c.in;
  }
}

TEST(JsonWriter, NestedValues) {
  JsonWriter w(JsonEscape::Api);
  // Inside an object, each value must follow a Key call. Every call returns the writer, so one
  // chain can open and close nested containers.
  w.BeginObject().Key("success").Bool(true).Key("rooms").BeginArray();
  w.BeginObject().Key("id").String("<r>").Key("n").Int(-2).EndObject();
  w.BeginObject().EndObject();
  // The Uint value must come out digit for digit, with no exponent or rounding.
  w.EndArray().Key("x").Null().Key("d").Double(0.5).Key("u").Uint(18446744073709551615u).EndObject();
  EXPECT_EQ(w.str(),
            R"({"success":true,"rooms":[{"id":"\u003cr\u003e","n":-2},{}],"x":null,"d":0.5,"u":18446744073709551615})");
}

}  // namespace
}  // namespace base
