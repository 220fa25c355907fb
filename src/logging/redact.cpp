/*
 * Produces a redacted, size-bounded copy of log fields before they are rendered. redactFields
 * passes each field value to redactValue, which dispatches on the value's alternative. Maps and
 * lists go through redactMap and redactSequence, which call back into redactValue for each child.
 * Each call carries a depth level and a WalkState of the container addresses on the current path.
 * Field names and map keys are masked by the same isSensitiveKey test, and integer keys get their
 * text form first.
 */
#include "logging/redact.hpp"

#include <array>
#include <charconv>

namespace logging {
namespace {

// Entries are compared with the output of normalizeKey, so each is lower case without '_' or '-'.
// A new name written any other way can never match.
constexpr std::array<std::string_view, 27> kSensitiveKeys = {
    "password",     "passwd",       "token",         "accesstoken",   "refreshtoken",
    "idtoken",      "sessiontoken", "devicetoken",   "wheptoken",     "authorization",
    "cookie",       "setcookie",    "clientsecret",  "secret",        "apikey",
    "jwt",          "credential",   "credentials",   "turncredential", "turnusername",
    "turnpassword", "signedurl",    "sdp",           "offersdp",      "answersdp",
    "xamzsignature", "xamzcredential"};

const Value kRedacted{"[REDACTED]"};

// The caller has already made the cycle and depth checks for this map. The marker is added only
// when a 201st entry exists: 200 entries are copied in full, while 250 give 200 copies plus
// "[Truncated]": true.
Value redactMap(const Map& map, WalkState& state, int level) {
  auto out = std::make_shared<Map>();
  out->reserve(std::min(map.size(), kMaxMapEntries + 1));
  size_t handled = 0;
  for (const auto& [key, value] : map) {
    if (handled == kMaxMapEntries) {
      out->emplace_back(std::string("[Truncated]"), Value(true));
      break;
    }
    // Integer keys become decimal text here, so the copy holds only string keys and a key of 7 is
    // tested as "7".
    std::string text = keyToString(key);
    if (isSensitiveKey(text)) {
      out->emplace_back(std::move(text), kRedacted);
    } else {
      out->emplace_back(std::move(text), redactValue(value, state, level + 1));
    }
    ++handled;
  }
  return Value(std::move(out));
}

Value redactSequence(const std::vector<Value>& elements, WalkState& state, int level) {
  if (level >= kMaxDepth) return Value("[Truncated: max depth reached]");
  auto out = std::make_shared<List>();
  const size_t n = std::min(elements.size(), kMaxListElements);
  out->reserve(n + 1);
  for (size_t i = 0; i < n; ++i) out->push_back(redactValue(elements[i], state, level + 1));
  // A list of 150 elements yields 100 redacted elements plus this one marker string, 101 in all.
  if (elements.size() > kMaxListElements) out->emplace_back("[Truncated: array too large]");
  return Value(std::move(out));
}

// Marks a container as being on the walk path for the lifetime of this object.
class OnPath {
 public:
  // WalkState holds only the ancestors of the node being walked. A container reached twice through
  // siblings is therefore copied twice, not reported as circular.
  OnPath(WalkState& state, const void* id) : state_(state), id_(id) { state_.insert(id_); }
  ~OnPath() { state_.erase(id_); }
  OnPath(const OnPath&) = delete;
  OnPath& operator=(const OnPath&) = delete;

 private:
  WalkState& state_;
  const void* id_;
};

}  // namespace

// For example, "X-Amz-Signature" and "x_amz_signature" both become "xamzsignature". Apart from the
// two sequences below, only ASCII capitals are folded; other bytes are copied as they are.
std::string normalizeKey(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (size_t i = 0; i < key.size(); ++i) {
    const auto c = static_cast<unsigned char>(key[i]);
    if (c == '_' || c == '-') continue;
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
      continue;
    }
    // The two non-ASCII letters whose lower case is ASCII: KELVIN SIGN -> k, and
    // LATIN CAPITAL I WITH DOT ABOVE -> i. Without them "TO\u212AEN" would slip past.
    if (c == 0xe2 && i + 2 < key.size() && static_cast<unsigned char>(key[i + 1]) == 0x84 &&
        static_cast<unsigned char>(key[i + 2]) == 0xaa) {
      out += 'k';
      i += 2;
      continue;
    }
    if (c == 0xc4 && i + 1 < key.size() && static_cast<unsigned char>(key[i + 1]) == 0xb0) {
      out += 'i';
      i += 1;
      continue;
    }
    out += static_cast<char>(c);
  }
  return out;
}

bool isSensitiveKey(std::string_view key) {
  const std::string norm = normalizeKey(key);
  for (std::string_view k : kSensitiveKeys) {
    if (norm == k) return true;
  }
  return false;
}

std::string keyToString(const MapKey& key) {
  if (const auto* s = std::get_if<std::string>(&key)) return *s;
  // 24 bytes hold any int64_t or uint64_t in decimal, which is at most 20 digits plus a sign.
  char buf[24];
  std::to_chars_result r;
  if (const auto* i = std::get_if<int64_t>(&key)) {
    r = std::to_chars(buf, buf + sizeof buf, *i);
  } else {
    r = std::to_chars(buf, buf + sizeof buf, std::get<uint64_t>(key));
  }
  return std::string(buf, r.ptr);
}

Value redactValue(const Value& value, WalkState& state, int level) {
  const auto& v = value.storage();
  if (std::holds_alternative<std::monostate>(v)) return Value();
  if (const auto* err = std::get_if<base::Error>(&v)) return Value(err->Message());
  // A reference is followed at the same level and is not recorded in WalkState; only a map or list
  // it leads to is recorded.
  if (const auto* ref = std::get_if<Ref>(&v)) {
    if (!ref->target) return Value();
    return redactValue(*ref->target, state, level);
  }
  if (const auto* map = std::get_if<std::shared_ptr<Map>>(&v)) {
    if (!*map) return Value();
    // The cycle test comes before the depth test, so a container that is its own ancestor reads
    // "[Circular]" even at the depth limit.
    if (state.contains(map->get())) return Value("[Circular]");
    if (level >= kMaxDepth) return Value("[Truncated: max depth reached]");
    OnPath guard(state, map->get());
    return redactMap(**map, state, level);
  }
  if (const auto* list = std::get_if<std::shared_ptr<List>>(&v)) {
    if (!*list) return Value();
    if (state.contains(list->get())) return Value("[Circular]");
    OnPath guard(state, list->get());
    return redactSequence(**list, state, level);
  }
  if (const auto* arr = std::get_if<FixedArray>(&v)) return redactSequence(arr->elements, state, level);
  if (const auto* text = std::get_if<std::string>(&v)) {
    // Longer text keeps its first 2000 bytes followed by the suffix.
    if (text->size() <= kMaxTextBytes) return value;
    std::string cut = text->substr(0, kMaxTextBytes);
    cut += "...[truncated: string too long]";
    return Value(std::move(cut));
  }
  return value;
}

// A sensitive field name is masked without walking its value. One WalkState serves every field,
// because OnPath leaves it empty again after each one. More than 200 fields keep the first 200
// plus a "[Truncated]" field.
Fields redactFields(const Fields& fields) {
  Fields out;
  WalkState state;
  size_t handled = 0;
  for (const auto& [name, value] : fields) {
    if (handled == kMaxMapEntries) {
      out.Set("[Truncated]", Value(true));
      break;
    }
    out.Set(name, isSensitiveKey(name) ? kRedacted : redactValue(value, state, 0));
    ++handled;
  }
  return out;
}

}  // namespace logging
