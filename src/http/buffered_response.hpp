#pragma once
// A response held in memory until the handler is done; the server sends it afterwards, and
// tests read it directly.
#include <string>

#include "http/handler.hpp"

namespace http {

class BufferedResponseWriter : public ResponseWriter {
 public:
  Headers& Header() override { return headers_; }
  void WriteHeader(int status) override {
    if (status_ == 0) status_ = status;
  }
  void Write(std::string_view data) override {
    if (status_ == 0) status_ = 200;
    body_.append(data);
  }
  int Status() const override { return status_ == 0 ? 200 : status_; }
  bool HeaderWritten() const override { return status_ != 0; }

  const Headers& headers() const { return headers_; }
  const std::string& body() const { return body_; }
  std::string& mutable_body() { return body_; }

 private:
  Headers headers_;
  int status_ = 0;
  std::string body_;
};

}  // namespace http
