#pragma once
// The process logger: one JSON object per line on standard output.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "base/request_context.hpp"
#include "logging/throttle.hpp"
#include "logging/value.hpp"

namespace logging {

inline constexpr int kLevelDebug = -4;
inline constexpr int kLevelInfo = 0;
inline constexpr int kLevelWarn = 4;
inline constexpr int kLevelError = 8;
inline constexpr int kLevelFatal = 12;

std::string levelString(int level);

// Receives each finished line (with its line feed) in one call.
using Writer = std::function<void(std::string_view)>;
// Writes to standard output with one write(2) per line.
Writer StdoutWriter();

using OptError = std::optional<base::Error>;
using TenantResolver = std::function<std::pair<std::string, bool>(const base::RequestContext&)>;

class Logger {
 public:
  Logger(std::string_view service, std::string_view version, std::string_view environment,
         std::string_view deployment, std::string_view instance_id, int level, Writer writer,
         std::chrono::nanoseconds throttle_interval);

  void Debug(const base::RequestContext& ctx, std::string_view event, std::string_view message,
             const Fields& fields = {});
  void Info(const base::RequestContext& ctx, std::string_view event, std::string_view message,
            const Fields& fields = {});
  void Warn(const base::RequestContext& ctx, std::string_view event, std::string_view message,
            const Fields& fields = {});
  void WarnErr(const base::RequestContext& ctx, std::string_view event, std::string_view message,
               const OptError& err, const Fields& fields = {});
  void Error(const base::RequestContext& ctx, std::string_view event, std::string_view message,
             const OptError& err, const Fields& fields = {});
  [[noreturn]] void Fatal(const base::RequestContext& ctx, std::string_view event,
                          std::string_view message, const OptError& err, const Fields& fields = {});

  // Whether a line of this level passes the minimum level (the throttle is not asked).
  bool Enabled(int level) const { return level >= min_level_; }
  int MinLevel() const { return min_level_; }

 private:
  void log(const base::RequestContext& ctx, int level, std::string_view event,
           std::string_view message, const Fields& fields, const OptError& err, bool with_stack);

  int min_level_;
  std::string base_attrs_;  // ,"service":...,"instanceId":... rendered once
  Writer writer_;
  std::mutex write_mu_;
  levelThrottle throttle_;
};

// Settings from the environment.
int ResolveLevel();
std::string ResolveEnvironment();
std::string ResolveDeployment();
std::string ResolveInstanceID();

// Builds the process logger from the environment, writing to standard output, and installs it
// as the default logger.
std::shared_ptr<Logger> Init(std::string_view service);
// The default logger; built as Init("ostrel-streaming") would on first use.
Logger& Default();
// Replaces the default logger (tests).
void SetDefault(std::shared_ptr<Logger> logger);
void SetTenantResolver(TenantResolver resolver);

// The same operations on the default logger.
void Debug(const base::RequestContext& ctx, std::string_view event, std::string_view message,
           const Fields& fields = {});
void Info(const base::RequestContext& ctx, std::string_view event, std::string_view message,
          const Fields& fields = {});
void Warn(const base::RequestContext& ctx, std::string_view event, std::string_view message,
          const Fields& fields = {});
void WarnErr(const base::RequestContext& ctx, std::string_view event, std::string_view message,
             const OptError& err, const Fields& fields = {});
void Error(const base::RequestContext& ctx, std::string_view event, std::string_view message,
           const OptError& err, const Fields& fields = {});
[[noreturn]] void Fatal(const base::RequestContext& ctx, std::string_view event,
                        std::string_view message, const OptError& err, const Fields& fields = {});

}  // namespace logging
