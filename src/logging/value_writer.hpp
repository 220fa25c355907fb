#pragma once
#include <string>

#include "logging/value.hpp"

namespace logging {

// Appends a (redacted, so acyclic) value as JSON in log mode. Keys of nested maps are written
// in ascending byte order; time points as RFC 3339 in UTC.
void AppendValueJson(std::string& out, const Value& value);

// Appends the direct members of "meta" or "error", renaming the built-in keys: "msg" becomes
// "message", "time" becomes "timestamp" (a time point then takes the line's timestamp form).
void AppendTopLevelMember(std::string& out, bool& first, std::string_view key, const Value& value);

}  // namespace logging
