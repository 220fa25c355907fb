/*
 * Tests redaction of log fields: masking values under sensitive keys at any depth, size limits on
 * maps, lists, strings and top-level fields, a depth limit, cycle detection, and the handling of
 * references, fixed arrays and raw JSON. Json writes one Value through AppendValueJson.
 * RedactedJson runs redactFields and emits each result with AppendTopLevelMember. Where the limits
 * of a single value are checked, redactValue is called directly with a WalkState and depth 0.
 */
#include "logging/redact.hpp"

#include <gtest/gtest.h>

#include "logging/value_writer.hpp"

namespace logging {
namespace {

std::string Json(const Value& v) {
  std::string out;
  AppendValueJson(out, v);
  return out;
}

std::string RedactedJson(const Fields& f) {
  std::string out = "{";
  bool first = true;
  for (const auto& [k, v] : redactFields(f)) AppendTopLevelMember(out, first, k, v);
  return out + "}";
}

TEST(Redact, SensitiveKeysByNormalisedName) {
  struct Case {
    std::string key;
    bool sensitive;
  };
  const Case cases[] = {
      {"Authorization", true}, {"set-cookie", true},  {"TURN_PASSWORD", true},
      {"offerSdp", true},      {"x-amz-signature", true}, {"ACCESS_token", true},
      {"Access-Token", true},  {"jwt", true},         {"SDP", true},
      {"userToken", false},    {"sdpOffer", false},   {"roomId", false},
      {"tokens", false},       {"TO\u212AEN", true},  // KELVIN SIGN lower-cases to k
  };
  // Names are compared after case and separators are normalised, so "Access-Token" and
  // "ACCESS_token" match. "userToken", "sdpOffer" and "tokens" do not, so the whole normalised
  // name must match, not a part of it.
  for (const auto& c : cases) EXPECT_EQ(isSensitiveKey(c.key), c.sensitive) << c.key;
}

TEST(Redact, MasksAtAnyLevelWhateverTheValue) {
  auto inner = MakeMap({{std::string("password"), MakeMap({{std::string("a"), 1}})},
                        {std::string("token"), nullptr},
                        {std::string("ok"), "visible"}});
  Fields f{{"sdp", "v=0..."}, {"nested", inner}};
  // Masking replaces the whole value, whether a map or null. Map members come out in key order
  // ("ok" before "password").
  EXPECT_EQ(RedactedJson(f),
            R"({"sdp":"[REDACTED]","nested":{"ok":"visible","password":"[REDACTED]","token":"[REDACTED]"}})");
  // The caller's map is untouched.
  EXPECT_EQ(Json(Value(inner)), R"({"ok":"visible","password":{"a":1},"token":null})");
}

TEST(Redact, Limits) {
  auto big_map = std::make_shared<Map>();
  for (int i = 0; i < 201; ++i) big_map->emplace_back(int64_t{i}, i);
  WalkState fresh;
  // With 201 entries, the first 200 are kept and a final entry keyed "[Truncated]" is appended, so
  // the size is still 201.
  const Value out = redactValue(Value(big_map), fresh, 0);
  const auto& m = **out.get<std::shared_ptr<Map>>();
  ASSERT_EQ(m.size(), 201u);
  EXPECT_EQ(keyToString(m.back().first), "[Truncated]");

  auto exact = std::make_shared<Map>();
  for (int i = 0; i < 200; ++i) exact->emplace_back(int64_t{i}, i);
  WalkState s;
  // Exactly 200 entries are kept whole. The WalkState s is reused for the calls that follow.
  EXPECT_EQ((*redactValue(Value(exact), s, 0).get<std::shared_ptr<Map>>())->size(), 200u);

  auto list = std::make_shared<List>();
  for (int i = 0; i < 150; ++i) list->emplace_back(i);
  const Value redacted_list = redactValue(Value(list), s, 0);
  const auto& l = **redacted_list.get<std::shared_ptr<List>>();
  // Lists keep 100 elements and append a marker string as the 101st.
  ASSERT_EQ(l.size(), 101u);
  EXPECT_EQ(*l.back().get<std::string>(), "[Truncated: array too large]");

  auto hundred = std::make_shared<List>(100, Value(1));
  EXPECT_EQ((*redactValue(Value(hundred), s, 0).get<std::shared_ptr<List>>())->size(), 100u);

  const std::string long_text(2001, 'x');
  // Strings longer than 2000 bytes are cut at 2000 and given a suffix; exactly 2000 bytes are kept
  // whole.
  EXPECT_EQ(*redactValue(Value(long_text), s, 0).get<std::string>(),
            std::string(2000, 'x') + "...[truncated: string too long]");
  EXPECT_EQ(*redactValue(Value(std::string(2000, 'y')), s, 0).get<std::string>(), std::string(2000, 'y'));
  // Errors are written as their message, never cut.
  EXPECT_EQ(*redactValue(Value(base::Error(long_text)), s, 0).get<std::string>(), long_text);
}

TEST(Redact, CutInsideMultibyteCharacterShowsReplacement) {
  std::string text(1999, 'a');
  text += "\xc3\xa9";  // é straddles byte 2000
  WalkState s;
  // The cut leaves a partial UTF-8 sequence, which is written as U+FFFD before the suffix.
  EXPECT_EQ(Json(redactValue(Value(text), s, 0)),
            "\"" + std::string(1999, 'a') + "\\ufffd...[truncated: string too long]\"");
}

TEST(Redact, CyclesAndSharedBranches) {
  auto self = std::make_shared<Map>();
  self->emplace_back(std::string("name"), "loop");
  self->emplace_back(std::string("me"), self);
  // The self-reference is replaced by "[Circular]", and members are written in key order.
  EXPECT_EQ(RedactedJson(Fields{{"m", self}}), R"({"m":{"me":"[Circular]","name":"loop"}})");
  self->clear();  // break the cycle so the test does not leak

  auto shared = MakeList({1, 2});
  auto both = MakeMap({{std::string("a"), shared}, {std::string("b"), shared}});
  // A list reached through two separate branches is not a cycle and is written in full both times.
  EXPECT_EQ(RedactedJson(Fields{{"x", both}}), R"({"x":{"a":[1,2],"b":[1,2]}})");
}

TEST(Redact, DepthLimit) {
  // Seven maps nested: the innermost stands at level 6.
  Value v = MakeMap({{std::string("leaf"), "text"}});
  for (int i = 0; i < 6; ++i) v = MakeMap({{std::string("k"), v}});
  // The top-level field's value is at level 0, so the map at level 6 is replaced by the marker,
  // whereas a string at that level is kept.
  EXPECT_EQ(RedactedJson(Fields{{"f", v}}),
            R"({"f":{"k":{"k":{"k":{"k":{"k":{"k":"[Truncated: max depth reached]"}}}}}}})");
  // A text at level 6 is written normally.
  Value t = "deep";
  for (int i = 0; i < 6; ++i) t = MakeMap({{std::string("k"), t}});
  EXPECT_EQ(RedactedJson(Fields{{"f", t}}), R"({"f":{"k":{"k":{"k":{"k":{"k":{"k":"deep"}}}}}}})");
}

TEST(Redact, ReferencesAndOtherKinds) {
  Fields f{{"nullref", Ref{}},
           {"ref", Ref{std::make_shared<const Value>(MakeList({"a"}))}},
           {"arr", FixedArray{{1, "two", 3.5}}},
           {"n", -7},
           {"b", false},
           {"raw", RawJson{R"({"z":1})"}}};
  // An empty Ref becomes null, a filled Ref is written as the value it points to, FixedArray is
  // written as a JSON array, and RawJson is inserted as JSON. Top-level fields keep insertion
  // order.
  EXPECT_EQ(RedactedJson(f),
            R"({"nullref":null,"ref":["a"],"arr":[1,"two",3.5],"n":-7,"b":false,"raw":{"z":1}})");
}

TEST(Redact, TopLevelFieldLimit) {
  Fields f;
  for (int i = 0; i < 205; ++i) f.Set("k" + std::to_string(i), i);
  const Fields out = redactFields(f);
  // Top-level fields follow the map limit: 200 are kept and a "[Truncated]" marker comes last.
  EXPECT_EQ(out.size(), 201u);
  EXPECT_EQ((out.end() - 1)->first, "[Truncated]");
}

}  // namespace
}  // namespace logging
