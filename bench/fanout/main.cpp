// The fan-out benchmark's client: `publish` runs the one WHIP publisher, `view` runs many
// WHEP viewers driven over stdin. Both are meant to be started by run.py.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>

#include "publisher.hpp"
#include "viewers.hpp"

namespace {

// Returns 2, the exit code for bad usage, which is also main's default result.
int Usage() {
  std::cerr << "usage: bench_fanout_client publish --room ID --token JWT --clip FILE.ivf [--pacing X] [--seconds S]\n"
               "       bench_fanout_client view --room ID --token JWT [--workers N] [--connectors N]\n"
               "                           [--chain light|full] [--key-wait S] [--rcvbuf-kib N]\n"
               "                           [--seconds S]\n"
               "       common: [--host 127.0.0.1] [--port 9080]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string mode = argv[1];
  std::map<std::string, std::string> args;
  // Arguments are read as "--key value" pairs. A trailing key with no value is ignored, a key
  // without "--" shows usage, and a repeated key keeps its last value.
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key.rfind("--", 0) != 0) return Usage();
    args[key.substr(2)] = argv[i + 1];
  }
  // Missing keys get the default. Room and token default to empty and are checked after parsing.
  auto get = [&](const std::string& k, const std::string& def = "") {
    auto it = args.find(k);
    return it == args.end() ? def : it->second;
  };
  fanout::Endpoint endpoint{get("host", "127.0.0.1"), static_cast<uint16_t>(std::stoi(get("port", "9080")))};
  int rc = 2;
  if (mode == "publish") {
    fanout::PublisherOptions o;
    o.endpoint = endpoint;
    o.room = get("room");
    o.token = get("token");
    o.clip = get("clip");
    o.maxDuration = std::chrono::seconds(std::stoi(get("seconds", "1800")));
    // Multiplies the clip's average bit rate to give the pacer's rate (see RunPublisher).
    o.pacingFactor = std::stod(get("pacing", "2.5"));
    if (o.room.empty() || o.token.empty() || o.clip.empty()) return Usage();
    rc = fanout::RunPublisher(o);
  } else if (mode == "view") {
    fanout::ViewerOptions o;
    o.endpoint = endpoint;
    o.room = get("room");
    o.token = get("token");
    o.workers = std::stoul(get("workers", "1"));
    o.connectors = std::stoul(get("connectors", "8"));
    const std::string chain = get("chain", "light");
    if (chain != "light" && chain != "full") return Usage();
    o.chain = chain == "full" ? fanout::ChainKind::Full : fanout::ChainKind::Light;
    o.keyFrameWait = std::chrono::seconds(std::stoi(get("key-wait", "8")));
    // KiB to bytes: the default 4096 becomes 4194304.
    o.receiveBuffer = std::stoi(get("rcvbuf-kib", "4096")) * 1024;
    o.maxDuration = std::chrono::seconds(std::stoi(get("seconds", "1800")));
    if (o.room.empty() || o.token.empty()) return Usage();
    rc = fanout::RunViewers(o);
  } else {
    return Usage();
  }
  // Threads blocked on stdin or sleeping as a backstop must not hold the exit up.
  std::fflush(stdout);
  std::cout.flush();
  // std::_Exit runs no destructors or atexit handlers and does not flush stdio, so both streams
  // are flushed first.
  std::_Exit(rc);
}
