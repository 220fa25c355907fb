#pragma once
// Masks secrets and SDP bodies in log fields and bounds the size of what a line carries.
#include <string>
#include <string_view>
#include <unordered_set>

#include "logging/value.hpp"

namespace logging {

inline constexpr size_t kMaxMapEntries = 200;
inline constexpr size_t kMaxListElements = 100;
inline constexpr size_t kMaxTextBytes = 2000;
inline constexpr int kMaxDepth = 6;

// Identities of the maps and lists on the path being walked.
using WalkState = std::unordered_set<const void*>;

std::string normalizeKey(std::string_view key);
bool isSensitiveKey(std::string_view key);
std::string keyToString(const MapKey& key);

Value redactValue(const Value& value, WalkState& state, int level);
// A redacted copy; the caller's fields are not changed.
Fields redactFields(const Fields& fields);

}  // namespace logging
