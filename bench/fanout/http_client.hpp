#pragma once
// A blocking HTTP/1.1 POST for the benchmark's clients: one request per connection, enough
// for WHIP/WHEP offers and the control API.
#include <cstdint>
#include <string>

#include "base/error.hpp"

namespace fanout {

struct HttpReply {
  int status = 0;
  std::string body;
  std::string location;
};

// `authorization` is sent as "Bearer <token>" when not empty.
base::Result<HttpReply> HttpPost(const std::string& host, uint16_t port, const std::string& target,
                                 const std::string& authorization, const std::string& contentType,
                                 const std::string& body);

}  // namespace fanout
