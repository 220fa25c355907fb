/*
 * Builds a collector that, on each scrape, gathers several values. CPU time, start time and memory
 * sizes come from /proc/self/stat, boot time from /proc/stat, open files from the entries in
 * /proc/self/fd, and the limit from the soft open-file limit. Each reader returns an empty
 * optional on any failure, and Collect skips the families that depend on it, so one unreadable
 * source never fails the scrape as a whole. Every value becomes its own label-free family, written
 * through the registry's shared header and sample writers so it is formatted like every other
 * family.
 */
#include "metrics/process.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>

namespace metrics {
namespace {

struct procStat {
  double cpu_seconds;
  double start_ticks;
  double virtual_bytes;
  double resident_bytes;
};

std::optional<std::string> readWhole(const char* path) {
  std::ifstream f(path);
  if (!f) return std::nullopt;
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::optional<procStat> readProcStat() {
  auto text = readWhole("/proc/self/stat");
  if (!text) return std::nullopt;
  // The command name may hold spaces and parentheses: fields are counted after the last ')'.
  const size_t paren = text->rfind(')');
  if (paren == std::string::npos) return std::nullopt;
  std::istringstream fields(text->substr(paren + 1));
  std::string tok;
  double v[25] = {};
  // Counting resumes at 3, the first field after the command name. Fields 14 and 15 are user and
  // system time in clock ticks, 22 the start time in ticks after boot, 23 the virtual size in
  // bytes and 24 the resident set in pages; v has 25 slots so these indices fit.
  for (int field = 3; field <= 24 && fields >> tok; ++field) {
    // Only fields 14, 15 and 22 to 24 are parsed; every other token is read and dropped to keep
    // the count.
    if (field < 14 || (field > 15 && field < 22)) continue;
    const auto res = std::from_chars(tok.data(), tok.data() + tok.size(), v[field]);
    if (res.ec != std::errc()) return std::nullopt;
  }
  const long ticks = ::sysconf(_SC_CLK_TCK);
  const long page = ::sysconf(_SC_PAGESIZE);
  // A start time of zero, which is also what a line cut short leaves in v, makes the whole reading
  // unusable.
  if (ticks <= 0 || page <= 0 || v[22] == 0) return std::nullopt;
  // With 100 ticks per second, 250 user plus 50 system ticks give 3.0 seconds; 1000 resident pages
  // of 4096 bytes give 4096000 bytes.
  return procStat{(v[14] + v[15]) / static_cast<double>(ticks), v[22] / static_cast<double>(ticks), v[23],
                  v[24] * static_cast<double>(page)};
}

std::optional<double> bootTime() {
  auto text = readWhole("/proc/stat");
  if (!text) return std::nullopt;
  std::istringstream lines(*text);
  std::string key;
  double value = 0;
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream ls(line);
    // The btime line holds the boot time in seconds since the epoch; other lines are read and
    // passed over.
    if (ls >> key >> value && key == "btime") return value;
  }
  return std::nullopt;
}

std::optional<double> openFds() {
  std::error_code ec;
  std::filesystem::directory_iterator it("/proc/self/fd", ec);
  if (ec) return std::nullopt;
  double n = 0;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    ++n;
  }
  return n;
}

std::optional<double> maxFds() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return std::nullopt;
  // An unlimited soft limit is left out of the scrape instead of being exported as a huge number.
  if (lim.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<double>(lim.rlim_cur);
}

class processCollector final : public Collector {
 public:
  std::vector<std::string> Names() const override {
    return {"process_cpu_seconds_total", "process_max_fds", "process_open_fds",
            "process_resident_memory_bytes", "process_start_time_seconds",
            "process_virtual_memory_bytes"};
  }

  // Families in name order, like the rest of the registry.
  void Collect(std::string& out) const override {
    const auto stat = readProcStat();
    const auto boot = bootTime();
    const auto open = openFds();
    const auto max = maxFds();
    if (stat) write(out, counter("process_cpu_seconds_total", "Total user and system CPU time spent in seconds."), stat->cpu_seconds);
    if (max) write(out, gauge("process_max_fds", "Maximum number of open file descriptors."), *max);
    if (open) write(out, gauge("process_open_fds", "Number of open file descriptors."), *open);
    // Resident, start and virtual sizes all come from the one stat read, so a failed read drops
    // them together with the CPU time.
    if (stat) {
      write(out, gauge("process_resident_memory_bytes", "Resident memory size in bytes."), stat->resident_bytes);
      if (boot) {
        // start_ticks is already in seconds, so boot time plus seconds since boot gives the start
        // time in epoch seconds.
        write(out, gauge("process_start_time_seconds", "Start time of the process since unix epoch in seconds."),
              *boot + stat->start_ticks);
      }
      write(out, gauge("process_virtual_memory_bytes", "Virtual memory size in bytes."), stat->virtual_bytes);
    }
  }

 private:
  static detail::Desc counter(const char* name, const char* help) {
    return {name, help, detail::Kind::Counter, {}};
  }
  static detail::Desc gauge(const char* name, const char* help) {
    return {name, help, detail::Kind::Gauge, {}};
  }
  // Each call emits a complete family: its HELP and TYPE lines, then one sample with no labels.
  static void write(std::string& out, const detail::Desc& d, double v) {
    detail::AppendHeader(out, d);
    Gauge g;  // a value holder for the shared sample writer
    g.Set(v);
    detail::AppendSeries(out, d, {}, g);
  }
};

}  // namespace

std::shared_ptr<const Collector> NewProcessCollector() { return std::make_shared<processCollector>(); }

}  // namespace metrics
