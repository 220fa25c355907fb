/*
 * Implements the header list, the case-insensitive name compare, the descriptor-owning file body,
 * and the default WriteFile. That default reads the file into memory and, when reading fails, uses
 * the plain-text error reply.
 */
#include "http/handler.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace http {

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // ASCII-only folding with no locale: only A to Z are lowered, and all other bytes must
           // match exactly.
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

std::string_view Headers::Get(std::string_view name) const {
  for (const auto& [k, v] : fields_) {
    if (EqualsIgnoreCase(k, name)) return v;
  }
  return {};
}

std::vector<std::string_view> Headers::Values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& [k, v] : fields_) {
    if (EqualsIgnoreCase(k, name)) out.push_back(v);
  }
  return out;
}

bool Headers::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(),
                     [&](const auto& f) { return EqualsIgnoreCase(f.first, name); });
}

// The field moves to the end of the arrival order, since every old value is erased and the new one
// is appended.
void Headers::Set(std::string_view name, std::string_view value) {
  Del(name);
  Add(name, value);
}

void Headers::Add(std::string_view name, std::string_view value) {
  fields_.emplace_back(std::string(name), std::string(value));
}

void Headers::Del(std::string_view name) {
  std::erase_if(fields_, [&](const auto& f) { return EqualsIgnoreCase(f.first, name); });
}

FileBody::~FileBody() {
  if (fd_ >= 0) ::close(fd_);
}

// The source is left at -1, so its destructor closes nothing.
FileBody::FileBody(FileBody&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}

FileBody& FileBody::operator=(FileBody&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

base::Result<std::string> FileBody::ReadAll() const {
  if (fd_ < 0) return base::Fail("no file to read");
  std::string out(size_, '\0');
  std::uint64_t done = 0;
  while (done < size_) {
    // pread reads at an explicit offset and leaves the descriptor's file offset unchanged;
    // interrupted reads are retried.
    const ssize_t n = ::pread(fd_, out.data() + done, size_ - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Fail("cannot read file");
    // With a stated size of 10 and a 6-byte file, the first read returns 6 and the next returns 0,
    // so the call fails.
    if (n == 0) return base::Fail("file shorter than its stated size");
    done += static_cast<std::uint64_t>(n);
  }
  return out;
}

void ResponseWriter::WriteFile(FileBody file) {
  auto data = file.ReadAll();
  if (!data) {
    // Once the status has gone out, no error reply can be sent, and the failure is dropped.
    if (!HeaderWritten()) {
      Header().Del("Content-Length");
      WriteError(*this, data.error().Message(), 500);
    }
    return;
  }
  Write(*data);
}

void WriteError(ResponseWriter& w, std::string_view message, int status) {
  auto& h = w.Header();
  // A length set for an intended body would not match the error message.
  h.Del("Content-Length");
  h.Set("Content-Type", "text/plain; charset=utf-8");
  h.Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  std::string body(message);
  body += '\n';
  w.Write(body);
}

}  // namespace http
