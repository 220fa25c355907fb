#pragma once
// The bytes of a buffered answer's status line and header fields, written straight into a
// buffer the connection reuses, so that sending an answer allocates nothing once warm.
#include <cstdint>
#include <string>

#include "http/buffered_response.hpp"

namespace http {

struct ResponseFraming {
  unsigned version = 11;    // of the request: 10 or 11
  bool head = false;        // a HEAD request: the length is stated, no body follows
  bool keep_alive = true;   // whether the connection stays open after this answer
};

// What follows the head on the wire.
enum class BodyKind { kNone, kBytes, kFile };

// Appends the head to `out`: the status (500 when outside 100..999), the handler's fields in
// their order (fields with an unusable name dropped, CR, LF and NUL in values turned into
// spaces, its Transfer-Encoding and Connection dropped), Content-Length (the body's size;
// none for 1xx, 204 and 304; a HEAD answer keeps the handler's own), and Connection when the
// keep-alive choice differs from the version's default.
BodyKind AppendResponseHead(std::string& out, const BufferedResponseWriter& w,
                            const ResponseFraming& framing);

}  // namespace http
