/*
 * Formats each log event as one JSON line and hands it to a Writer; by default that writer writes
 * directly to stdout. Logger::log filters by level and throttle, then appends the timestamp,
 * level, message, precomputed service attributes, event, request and tenant ids, redacted fields
 * and any error, and writes under a mutex. A process-wide default logger and tenant resolver are
 * published through atomic raw pointers, and the objects behind them are held in g_keep_alive. The
 * free functions forward to Default(), which builds a logger from the environment when none was
 * installed.
 */
#include "logging/logger.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include <boost/stacktrace.hpp>

#include "base/env.hpp"
#include "base/json_writer.hpp"
#include "base/time_format.hpp"
#include "base/uuid.hpp"
#include "logging/redact.hpp"
#include "logging/value_writer.hpp"
#include "reqid/reqid.hpp"
#include "version/version.hpp"

namespace logging {
namespace {

constexpr auto kLog = base::JsonEscape::Log;

// Installed once at start-up and only read afterwards; the raw pointers make reads lock-free,
// and every object ever installed is kept alive so a reader never sees a dangling pointer.
std::mutex g_install_mu;
// Only grows: objects stay alive until the process ends, so pointers loaded from the atomics stay
// valid.
std::vector<std::shared_ptr<const void>> g_keep_alive;
std::atomic<Logger*> g_default{nullptr};
std::atomic<const TenantResolver*> g_resolver{nullptr};

void Install(std::shared_ptr<Logger> logger) {
  std::lock_guard lock(g_install_mu);
  // The object is kept alive before its pointer is published; the release store pairs with the
  // readers' acquire loads.
  g_keep_alive.push_back(logger);
  g_default.store(logger.get(), std::memory_order_release);
}

std::string StackDump() {
  // Skip this function and log() so the dump starts at the caller of the log operation.
  const boost::stacktrace::stacktrace trace(2, 64);
  std::string out;
  for (size_t i = 0; i < trace.size(); ++i) {
    const auto& frame = trace[i];
    out += '#';
    out += std::to_string(i);
    out += ' ';
    std::string name = frame.name();
    out += name.empty() ? "??" : name;
    char addr[32];
    // snprintf truncates rather than overflowing the 32-byte buffer.
    std::snprintf(addr, sizeof addr, " [%p]\n", frame.address());
    out += addr;
  }
  return out;
}

void AppendAttr(std::string& line, std::string_view key, std::string_view value) {
  // Each attribute starts with its own comma, so it can only follow an existing member.
  // base_attrs_ depends on being appended after message.
  line += ',';
  base::AppendJsonString(line, key, kLog);
  line += ':';
  base::AppendJsonString(line, value, kLog);
}

}  // namespace

std::string levelString(int level) {
  // These are ranges, not exact values: 5 is WARN, 11 is ERROR, and anything from 12 up is FATAL.
  if (level < 0) return "DEBUG";
  if (level < 4) return "INFO";
  if (level < 8) return "WARN";
  if (level < 12) return "ERROR";
  return "FATAL";
}

Writer StdoutWriter() {
  return [](std::string_view line) {
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
      const ssize_t n = ::write(STDOUT_FILENO, p, left);
      // Interrupted writes are retried. A partial write advances p and loops for the rest.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // a failed write loses the line; the caller goes on
      p += n;
      left -= static_cast<size_t>(n);
    }
  };
}

Logger::Logger(std::string_view service, std::string_view version, std::string_view environment,
               std::string_view deployment, std::string_view instance_id, int level, Writer writer,
               std::chrono::nanoseconds throttle_interval)
    : min_level_(level), writer_(writer ? std::move(writer) : StdoutWriter()), throttle_(throttle_interval) {
  // Built once here, so each line appends one ready-made string instead of escaping five values
  // again.
  AppendAttr(base_attrs_, "service", service);
  AppendAttr(base_attrs_, "version", version);
  AppendAttr(base_attrs_, "environment", environment);
  AppendAttr(base_attrs_, "deployment", deployment);
  AppendAttr(base_attrs_, "instanceId", instance_id);
}

void Logger::log(const base::RequestContext& ctx, int level, std::string_view event,
                 std::string_view message, const Fields& fields, const OptError& err,
                 bool with_stack) {
  if (level < min_level_) return;
  // The min-level check runs first. Throttling applies only below kLevelError, so it never drops
  // error or fatal lines.
  if (level < kLevelError && !throttle_.shouldEmit(levelThrottle::Clock::now())) return;

  std::string line;
  line.reserve(256 + base_attrs_.size());
  line += "{\"timestamp\":";
  base::AppendJsonString(line, base::FormatLogTimestamp(std::chrono::system_clock::now()), kLog);
  line += ",\"level\":";
  base::AppendJsonString(line, levelString(level), kLog);
  line += ",\"message\":";
  base::AppendJsonString(line, message, kLog);
  line += base_attrs_;
  AppendAttr(line, "event", event);

  if (const std::string id = reqid::RequestIDFromContext(ctx); !id.empty()) {
    AppendAttr(line, "requestId", id);
  }
  // Both the pointer and the callable it holds must be set. The tenant is added only when found
  // and non-empty.
  if (const TenantResolver* resolver = g_resolver.load(std::memory_order_acquire); resolver && *resolver) {
    auto [tenant, found] = (*resolver)(ctx);
    if (found && !tenant.empty()) AppendAttr(line, "tenantId", tenant);
  }
  if (!fields.empty()) {
    line += ",\"meta\":{";
    bool first = true;
    // Fields pass through redactFields before they reach the line.
    for (const auto& [key, value] : redactFields(fields)) AppendTopLevelMember(line, first, key, value);
    line += '}';
  }
  if (err) {
    line += ",\"error\":{";
    bool first = true;
    AppendTopLevelMember(line, first, "name", Value(err->Kind().empty() ? "error" : err->Kind()));
    AppendTopLevelMember(line, first, "message", Value(err->Message()));
    // Only Error and Fatal pass with_stack as true.
    if (with_stack) AppendTopLevelMember(line, first, "stack", Value(StackDump()));
    line += '}';
  }
  line += "}\n";

  // Only the write is serialised: the formatting above runs concurrently, and whole lines never
  // interleave.
  std::lock_guard lock(write_mu_);
  writer_(line);
}

void Logger::Debug(const base::RequestContext& ctx, std::string_view event, std::string_view message,
                   const Fields& fields) {
  log(ctx, kLevelDebug, event, message, fields, std::nullopt, false);
}

void Logger::Info(const base::RequestContext& ctx, std::string_view event, std::string_view message,
                  const Fields& fields) {
  log(ctx, kLevelInfo, event, message, fields, std::nullopt, false);
}

void Logger::Warn(const base::RequestContext& ctx, std::string_view event, std::string_view message,
                  const Fields& fields) {
  log(ctx, kLevelWarn, event, message, fields, std::nullopt, false);
}

void Logger::WarnErr(const base::RequestContext& ctx, std::string_view event,
                     std::string_view message, const OptError& err, const Fields& fields) {
  log(ctx, kLevelWarn, event, message, fields, err, false);
}

void Logger::Error(const base::RequestContext& ctx, std::string_view event, std::string_view message,
                   const OptError& err, const Fields& fields) {
  log(ctx, kLevelError, event, message, fields, err, true);
}

void Logger::Fatal(const base::RequestContext& ctx, std::string_view event, std::string_view message,
                   const OptError& err, const Fields& fields) {
  log(ctx, kLevelFatal, event, message, fields, err, true);
  // _Exit skips destructors and atexit handlers; the line was handed to the writer before this
  // call.
  std::_Exit(1);
}

int ResolveLevel() {
  const std::string v = base::GetEnv("LOG_LEVEL");
  // Anything else, including an unset value or "DEBUG" in capitals, gives info.
  if (v == "debug") return kLevelDebug;
  if (v == "warn") return kLevelWarn;
  if (v == "error") return kLevelError;
  return kLevelInfo;
}

std::string ResolveEnvironment() {
  std::string v = base::GetEnv("ENVIRONMENT");
  return v.empty() ? "production" : v;
}

std::string ResolveDeployment() {
  std::string v = base::GetEnv("DEPLOYMENT");
  return v.empty() ? "saas" : v;
}

std::string ResolveInstanceID() {
  std::string v = base::GetEnv("INSTANCE_ID");
  // Without INSTANCE_ID, each process gets a fresh random UUID.
  return v.empty() ? base::NewUUIDv4() : v;
}

namespace {

std::shared_ptr<Logger> BuildFromEnv(std::string_view service) {
  return std::make_shared<Logger>(service, version::String(), ResolveEnvironment(), ResolveDeployment(),
                                  ResolveInstanceID(), ResolveLevel(), StdoutWriter(),
                                  ResolveThrottleInterval());
}

}  // namespace

std::shared_ptr<Logger> Init(std::string_view service) {
  // A logger installed earlier is kept alive, so code that still holds a reference to it stays
  // valid.
  auto logger = BuildFromEnv(service);
  Install(logger);
  return logger;
}

Logger& Default() {
  // Fast path: a single acquire load once a logger is installed.
  if (Logger* l = g_default.load(std::memory_order_acquire)) return *l;
  static std::once_flag once;
  std::call_once(once, [] {
    // Checked again inside call_once, because Init or SetDefault may have installed a logger in
    // the meantime.
    if (g_default.load(std::memory_order_acquire) == nullptr) Install(BuildFromEnv("ostrel-streaming"));
  });
  return *g_default.load(std::memory_order_acquire);
}

void SetDefault(std::shared_ptr<Logger> logger) { Install(std::move(logger)); }

void SetTenantResolver(TenantResolver resolver) {
  // Same keep-alive pattern as Install, so a replaced resolver stays valid for a log call still
  // using it.
  auto held = std::make_shared<const TenantResolver>(std::move(resolver));
  std::lock_guard lock(g_install_mu);
  g_keep_alive.push_back(held);
  g_resolver.store(held.get(), std::memory_order_release);
}

void Debug(const base::RequestContext& ctx, std::string_view event, std::string_view message,
           const Fields& fields) {
  // Each free function forwards to Default(), which builds the fallback logger on first use.
  Default().Debug(ctx, event, message, fields);
}

void Info(const base::RequestContext& ctx, std::string_view event, std::string_view message,
          const Fields& fields) {
  Default().Info(ctx, event, message, fields);
}

void Warn(const base::RequestContext& ctx, std::string_view event, std::string_view message,
          const Fields& fields) {
  Default().Warn(ctx, event, message, fields);
}

void WarnErr(const base::RequestContext& ctx, std::string_view event, std::string_view message,
             const OptError& err, const Fields& fields) {
  Default().WarnErr(ctx, event, message, err, fields);
}

void Error(const base::RequestContext& ctx, std::string_view event, std::string_view message,
           const OptError& err, const Fields& fields) {
  Default().Error(ctx, event, message, err, fields);
}

void Fatal(const base::RequestContext& ctx, std::string_view event, std::string_view message,
           const OptError& err, const Fields& fields) {
  Default().Fatal(ctx, event, message, err, fields);
}

}  // namespace logging
