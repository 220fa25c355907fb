#pragma once
// Standard process metrics, read from /proc at scrape time.
#include <memory>

#include "metrics/registry.hpp"

namespace metrics {

// process_cpu_seconds_total, process_open_fds, process_max_fds, process_virtual_memory_bytes,
// process_resident_memory_bytes, process_start_time_seconds. A value that cannot be read is
// left out of that scrape.
std::shared_ptr<const Collector> NewProcessCollector();

}  // namespace metrics
