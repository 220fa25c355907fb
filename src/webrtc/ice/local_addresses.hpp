#pragma once
// The host addresses an agent gathers on.
#include <string>
#include <string_view>
#include <vector>

namespace webrtc::ice {

// The machine's interface addresses (IPv4 and global IPv6). Loopback only when asked: it is
// useful for local runs and tests, and a leak of internal paths otherwise.
std::vector<std::string> InterfaceAddresses(bool includeLoopback);

bool IsLoopback(std::string_view ip);

}  // namespace webrtc::ice
