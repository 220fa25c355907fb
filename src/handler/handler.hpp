#pragma once
// The endpoint holder: built once at start-up, read-only afterwards, shared by every request.
// Its methods are the HTTP endpoints; each writes the whole answer itself.
#include <utility>  // before Asio: Boost 1.74 misses it with coroutines

#include <memory>

#include "http/handler.hpp"
#include "room/manager.hpp"
#include "webrtc/configuration.hpp"
#include "webrtc/engine.hpp"

namespace iceserver {
class Server;
}

namespace handler {

namespace asio = boost::asio;

struct Handler {
  std::shared_ptr<room::Manager> Manager;
  // Kept alive for the life of the process; no endpoint reads it.
  std::shared_ptr<iceserver::Server> ICEServer;
  // What every peer connection of the endpoints is made with.
  webrtc::Configuration PeerConfig;
  // The media workers and certificate every peer connection shares.
  std::shared_ptr<webrtc::MediaEngine> Engine;

  // Control API (stream.cpp).
  asio::awaitable<void> Health(http::ResponseWriter& w, http::Request& r);
  asio::awaitable<void> StartStream(http::ResponseWriter& w, http::Request& r);
  asio::awaitable<void> GetStreamStatus(http::ResponseWriter& w, http::Request& r);
  asio::awaitable<void> StopStream(http::ResponseWriter& w, http::Request& r);

  // Media endpoints (whip.cpp, whep.cpp).
  asio::awaitable<void> WHIP(http::ResponseWriter& w, http::Request& r);
  asio::awaitable<void> WHEP(http::ResponseWriter& w, http::Request& r);
};

}  // namespace handler
