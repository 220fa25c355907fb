#pragma once
// The control API: provisioning, listing and stopping a tenant's rooms, and the health probe.
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "handler/handler.hpp"

namespace handler {

// Largest start request body read; a longer one is refused with 413.
inline constexpr size_t kMaxStartBody = 64 * 1024;

struct StartStreamRequest {
  std::string RoomID;      // "roomId": missing, null or empty means "make one"
  std::string StreamType;  // "streamType": accepted, not used
};

// Decodes the first JSON value of body; anything after it is not read. The value must be an
// object (or null); member names match without regard to case, unknown members are ignored,
// null leaves a member empty, and a non-text "roomId" or "streamType" is an error.
base::Result<StartStreamRequest> DecodeStartStreamRequest(std::string_view body);

}  // namespace handler
