#pragma once
// The request/response model every endpoint and middleware is written against. It knows
// nothing of Beast; the server adapts Beast's messages to it.
#include <utility>  // before Asio: Boost 1.74 misses it with coroutines

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/request_context.hpp"

namespace http {

namespace asio = boost::asio;

// Header fields in arrival order; names compare case-insensitively.
class Headers {
 public:
  // The first value of the field, or "" when absent.
  std::string_view Get(std::string_view name) const;
  std::vector<std::string_view> Values(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Replaces every value of the field with this one.
  void Set(std::string_view name, std::string_view value);
  void Add(std::string_view name, std::string_view value);
  void Del(std::string_view name);
  const std::vector<std::pair<std::string, std::string>>& All() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// Why a body could not be read.
inline constexpr const char* kBodyTooLarge = "body_too_large";
inline constexpr const char* kBodyReadFailed = "body_read_failed";

// Implemented by the server: reads the rest of the request body.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // The whole body, or an error of kind kBodyTooLarge (more than max_bytes) or
  // kBodyReadFailed (the client broke off, a malformed chunk...).
  virtual asio::awaitable<base::Result<std::string>> ReadAll(size_t max_bytes) = 0;
};

struct Request {
  std::string method;
  std::string target;     // the request-target as received
  std::string path;       // its path, percent-decoded
  std::string raw_query;  // after '?', as received
  Headers headers;
  base::RequestContext ctx;

  // Set by the router when a route matched.
  std::string route_template;
  std::map<std::string, std::string, std::less<>> path_vars;

  BodySource* body = nullptr;

  std::string PathValue(std::string_view name) const {
    auto it = path_vars.find(name);
    return it == path_vars.end() ? std::string() : it->second;
  }
  asio::awaitable<base::Result<std::string>> ReadBody(size_t max_bytes) {
    if (body == nullptr) co_return std::string();
    co_return co_await body->ReadAll(max_bytes);
  }
};

// An open file sent as the whole body of an answer. The server hands it to the kernel
// (sendfile), so a large file costs neither its size in memory nor a copy through user space.
class FileBody {
 public:
  FileBody() = default;
  // Takes ownership of the descriptor; size is what the answer's Content-Length states.
  FileBody(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~FileBody();
  FileBody(FileBody&& other) noexcept;
  FileBody& operator=(FileBody&& other) noexcept;
  FileBody(const FileBody&) = delete;
  FileBody& operator=(const FileBody&) = delete;

  explicit operator bool() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }
  // The whole content, for writers that keep the body in memory. Fails when the file is
  // shorter than its stated size or cannot be read.
  base::Result<std::string> ReadAll() const;

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  virtual Headers& Header() = 0;
  // Sets the status; only the first call counts. Later header changes are ignored.
  virtual void WriteHeader(int status) = 0;
  // Appends to the body; writes status 200 first when none was set.
  virtual void Write(std::string_view data) = 0;
  // Sends the file as the body; writes status 200 first when none was set. This default reads
  // the file and passes it to Write (a 500 answer when that fails and nothing went out yet).
  virtual void WriteFile(FileBody file);
  virtual int Status() const = 0;
  virtual bool HeaderWritten() const = 0;
};

// Forwards everything to another writer; middleware derive from it to observe a response.
class ResponseWriterWrapper : public ResponseWriter {
 public:
  explicit ResponseWriterWrapper(ResponseWriter& inner) : inner_(inner) {}
  Headers& Header() override { return inner_.Header(); }
  void WriteHeader(int status) override { inner_.WriteHeader(status); }
  void Write(std::string_view data) override { inner_.Write(data); }
  void WriteFile(FileBody file) override { inner_.WriteFile(std::move(file)); }
  int Status() const override { return inner_.Status(); }
  bool HeaderWritten() const override { return inner_.HeaderWritten(); }

 protected:
  ResponseWriter& inner_;
};

using Handler = std::function<asio::awaitable<void>(ResponseWriter&, Request&)>;
using Middleware = std::function<Handler(Handler)>;

// The plain-text error reply: "Content-Type: text/plain; charset=utf-8",
// "X-Content-Type-Options: nosniff", no Content-Length set earlier, the message and "\n".
void WriteError(ResponseWriter& w, std::string_view message, int status);

}  // namespace http
