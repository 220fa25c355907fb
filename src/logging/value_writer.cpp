/*
 * Renders redacted values as JSON text for log lines. AppendValueJson switches on the value's
 * alternative and recurses through AppendSequence and AppendMap for children. It keeps no cycle or
 * depth check, so it relies on redactValue having already cut cycles and depth.
 * AppendTopLevelMember writes one member of an outer object, using a comma flag held by the
 * caller.
 */
#include "logging/value_writer.hpp"

#include <algorithm>

#include "base/json_writer.hpp"
#include "base/time_format.hpp"
#include "logging/redact.hpp"

namespace logging {
namespace {

constexpr auto kLog = base::JsonEscape::Log;

void AppendSequence(std::string& out, const std::vector<Value>& elements) {
  out += '[';
  for (size_t i = 0; i < elements.size(); ++i) {
    if (i) out += ',';
    AppendValueJson(out, elements[i]);
  }
  out += ']';
}

// Keys are turned to text and then stable-sorted by byte order. Keys with the same text, such as 1
// and "1", keep their insertion order; nothing merges them.
void AppendMap(std::string& out, const Map& map) {
  std::vector<std::pair<std::string, const Value*>> entries;
  entries.reserve(map.size());
  for (const auto& [k, v] : map) entries.emplace_back(keyToString(k), &v);
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  out += '{';
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i) out += ',';
    base::AppendJsonString(out, entries[i].first, kLog);
    out += ':';
    AppendValueJson(out, *entries[i].second);
  }
  out += '}';
}

}  // namespace

void AppendValueJson(std::string& out, const Value& value) {
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          out += "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t> ||
                             std::is_same_v<T, double>) {
          base::AppendJsonNumber(out, v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          base::AppendJsonString(out, v, kLog);
        } else if constexpr (std::is_same_v<T, TimePoint>) {
          base::AppendJsonString(out, base::FormatRFC3339UTC(v), kLog);
        } else if constexpr (std::is_same_v<T, base::Error>) {
          base::AppendJsonString(out, v.Message(), kLog);
        } else if constexpr (std::is_same_v<T, std::shared_ptr<List>>) {
          if (v) {
            AppendSequence(out, *v);
          } else {
            out += "null";
          }
        } else if constexpr (std::is_same_v<T, std::shared_ptr<Map>>) {
          if (v) {
            AppendMap(out, *v);
          } else {
            out += "null";
          }
        } else if constexpr (std::is_same_v<T, FixedArray>) {
          AppendSequence(out, v.elements);
        } else if constexpr (std::is_same_v<T, Ref>) {
          if (v.target) {
            AppendValueJson(out, *v.target);
          } else {
            out += "null";
          }
        } else if constexpr (std::is_same_v<T, RawJson>) {
          // An empty record is written as null; any other record is copied in without escaping or
          // checking.
          out += v.json.empty() ? "null" : v.json;
        }
      },
      value.storage());
}

// The caller sets `first` to true for each object and passes the same flag to every call, so only
// the first member gets no leading comma.
void AppendTopLevelMember(std::string& out, bool& first, std::string_view key, const Value& value) {
  if (!first) out += ',';
  first = false;
  // "msg" is only renamed; it is then written like any other member.
  if (key == "msg") {
    key = "message";
  } else if (key == "time") {
    base::AppendJsonString(out, "timestamp", kLog);
    out += ':';
    // A "time" value that is not a time point is still written under "timestamp", in its ordinary
    // JSON form.
    if (const auto* t = value.get<TimePoint>()) {
      base::AppendJsonString(out, base::FormatLogTimestamp(*t), kLog);
    } else {
      AppendValueJson(out, value);
    }
    return;
  }
  base::AppendJsonString(out, key, kLog);
  out += ':';
  AppendValueJson(out, value);
}

}  // namespace logging
