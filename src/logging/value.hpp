#pragma once
// Dynamic field values of a log call. Lists and maps are shared and may refer to themselves;
// redaction walks them with a cycle check.
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.hpp"

namespace logging {

class Value;
using List = std::vector<Value>;
// Map keys have a text form: text or integers.
using MapKey = std::variant<std::string, int64_t, uint64_t>;
using Map = std::vector<std::pair<MapKey, Value>>;

// A fixed array held by value (walked like a list, without identity).
struct FixedArray {
  std::vector<Value> elements;
};

// A reference to another value; null when it refers to nothing.
struct Ref {
  std::shared_ptr<const Value> target;
};

// A record with its own JSON form, written as it is.
struct RawJson {
  std::string json;
};

using TimePoint = std::chrono::system_clock::time_point;

class Value {
 public:
  using Storage = std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, TimePoint,
                               base::Error, std::shared_ptr<List>, std::shared_ptr<Map>, FixedArray,
                               Ref, RawJson>;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool v) : v_(v) {}
  template <class T>
    requires(std::is_integral_v<T> && std::is_signed_v<T> && !std::is_same_v<T, bool>)
  Value(T v) : v_(static_cast<int64_t>(v)) {}
  template <class T>
    requires(std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>)
  Value(T v) : v_(static_cast<uint64_t>(v)) {}
  Value(double v) : v_(v) {}
  Value(float v) : v_(static_cast<double>(v)) {}
  Value(std::string v) : v_(std::move(v)) {}
  Value(std::string_view v) : v_(std::string(v)) {}
  Value(const char* v) : v_(std::string(v)) {}
  Value(TimePoint v) : v_(v) {}
  Value(base::Error v) : v_(std::move(v)) {}
  Value(std::shared_ptr<List> v) : v_(std::move(v)) {}
  Value(std::shared_ptr<Map> v) : v_(std::move(v)) {}
  Value(FixedArray v) : v_(std::move(v)) {}
  Value(Ref v) : v_(std::move(v)) {}
  Value(RawJson v) : v_(std::move(v)) {}

  const Storage& storage() const { return v_; }
  template <class T>
  const T* get() const { return std::get_if<T>(&v_); }

 private:
  Storage v_;
};

inline std::shared_ptr<List> MakeList(std::initializer_list<Value> values) {
  return std::make_shared<List>(values);
}
inline std::shared_ptr<Map> MakeMap(std::initializer_list<std::pair<MapKey, Value>> entries) {
  return std::make_shared<Map>(entries);
}

// The named values of one log call, in the order given. Setting a name twice keeps the last.
class Fields {
 public:
  Fields() = default;
  Fields(std::initializer_list<std::pair<std::string, Value>> entries) {
    for (const auto& e : entries) Set(e.first, e.second);
  }
  void Set(std::string name, Value value) {
    for (auto& e : entries_) {
      if (e.first == name) {
        e.second = std::move(value);
        return;
      }
    }
    entries_.emplace_back(std::move(name), std::move(value));
  }
  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  std::vector<std::pair<std::string, Value>> entries_;
};

}  // namespace logging
