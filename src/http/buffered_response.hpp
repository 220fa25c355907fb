#pragma once
// A response held in memory until the handler is done; the server sends it afterwards, and
// tests read it directly. A file body is kept open, not read, so the server can send it from
// the page cache.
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
    if (file_) InlineFile();
    body_.append(data);
  }
  void WriteFile(FileBody file) override {
    if (!body_.empty() || file_) {
      // Mixed with other body bytes: keep the order by reading it in.
      ResponseWriter::WriteFile(std::move(file));
      return;
    }
    if (status_ == 0) status_ = 200;
    file_ = std::move(file);
  }
  int Status() const override { return status_ == 0 ? 200 : status_; }
  bool HeaderWritten() const override { return status_ != 0; }

  const Headers& headers() const { return headers_; }
  // The bytes written with Write; a file body is apart, in file().
  const std::string& body() const { return body_; }
  std::string& mutable_body() { return body_; }
  const FileBody& file() const { return file_; }

 private:
  void InlineFile() {
    FileBody f = std::move(file_);
    if (auto data = f.ReadAll()) body_.append(*data);
  }

  Headers headers_;
  int status_ = 0;
  std::string body_;
  FileBody file_;
};

}  // namespace http
