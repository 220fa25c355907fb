#pragma once
// One ICE agent (libnice, full mode, one stream with one component: BUNDLE and rtcp-mux) for
// one peer connection. Threading: create, call and destroy it on the thread that iterates
// its GMainContext (the connection's worker); every callback runs there too.
#include <glib.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "webrtc/configuration.hpp"
#include "webrtc/ice/batch_sender.hpp"
#include "webrtc/ice/candidate.hpp"
#include "webrtc/ice/state_tracker.hpp"

struct _NiceAgent;

namespace webrtc::ice {

// Called from inside the agent; a listener may call Close() from any of them but must not
// destroy the agent there.
class AgentListener {
 public:
  virtual ~AgentListener() = default;
  virtual void OnLocalCandidate(const Candidate& candidate) = 0;
  virtual void OnGatheringState(GatheringState state) = 0;
  virtual void OnConnectionState(ConnectionState state) = 0;
  virtual void OnDatagram(std::span<const uint8_t> datagram) = 0;
};

struct AgentConfig {
  Configuration configuration;  // STUN/TURN servers (IP literals, UDP) and transport policy
  // Host addresses to gather on; empty means every interface address. Loopback addresses are
  // skipped unless includeLoopback (set it when the public address is itself loopback).
  std::vector<std::string> localAddresses;
  bool includeLoopback = false;
  // The answerer is controlled; it controls only when the peer is ice-lite.
  bool controlling = false;
  // First STUN retransmission; lower than libnice's 500 ms so that a silent STUN or TURN
  // server cannot hold gathering for seconds.
  std::chrono::milliseconds stunInitialTimeout{200};
  // A keepalive goes out once nothing was sent for this long (checked every tick).
  std::chrono::milliseconds keepaliveIdle{1500};
  std::chrono::milliseconds tick{250};
  // Silence after which the connection reports disconnected, then failed.
  std::chrono::milliseconds disconnectedAfter{StateTracker::kDisconnectedAfter};
  std::chrono::milliseconds failedAfter{StateTracker::kFailedAfter};
};

struct Credentials {
  std::string ufrag;
  std::string pwd;
};

// The candidate pair media currently flows on.
struct SelectedPair {
  std::string localType;  // "host", "srflx", "prflx", "relay"
  std::string remoteType;
  std::string remoteAddress;
  uint16_t remotePort = 0;
  // The UDP socket of a direct pair, for senders that batch packets themselves (sendmsg with
  // GSO); owned by the agent and valid until the pair changes or the agent closes. -1 when the
  // pair is relayed: such traffic must go through Send.
  int socketFd = -1;
};

class Agent {
  struct Private {};

 public:
  // Receive buffer asked for on the selected pair's socket.
  static constexpr int kReceiveBufferBytes = 2 << 20;

  static base::Result<std::unique_ptr<Agent>> Create(GMainContext* context, AgentConfig config,
                                                     AgentListener& listener);
  Agent(Private, GMainContext* context, AgentConfig config, AgentListener& listener);
  ~Agent();  // closes when not closed yet, without calling the listener
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  Credentials LocalCredentials() const;
  base::Status Gather();
  // Local candidates for the SDP answer, "candidate:..." each; complete once gathering is.
  std::vector<std::string> LocalCandidateLines() const;

  base::Status SetRemoteCredentials(const std::string& ufrag, const std::string& pwd);
  // Takes a=candidate values from every m-line; returns how many the agent accepted.
  base::Result<size_t> AddRemoteCandidates(std::span<const std::string> lines);

  // Sends one datagram on the selected pair; false when there is none or the send failed.
  bool Send(std::span<const uint8_t> datagram);
  // Sends datagrams in order on the selected pair, a direct pair's in as few system calls
  // as possible; returns how many were sent.
  size_t SendBatch(std::span<const std::span<const uint8_t>> datagrams);

  std::optional<SelectedPair> GetSelectedPair() const;

  // Releases TURN allocations asynchronously and reports closed. Idempotent. onClosed, if
  // given, runs on the context once libnice has let go of everything.
  void Close(std::function<void()> onClosed = {});

  ConnectionState GetConnectionState() const { return tracker_.State(); }
  GatheringState GetGatheringState() const { return gathering_; }
  uint64_t KeepalivesSent() const { return keepalives_; }

 private:
  friend struct AgentAccess;

  base::Status Init();
  void Shutdown(std::function<void()> onClosed);
  base::Status ApplyServers();
  void Report(std::optional<ConnectionState> changed);
  void OnTick();
  void OnReceive(std::span<const uint8_t> datagram);
  void OnNiceState(unsigned state);
  void OnNewCandidate(void* niceCandidate);
  void OnGatheringDone();
  void OnSelectedPair(void* local, void* remote);
  void SendKeepalive(Clock::time_point now);

  GMainContext* context_;
  AgentConfig config_;
  AgentListener& listener_;
  _NiceAgent* agent_ = nullptr;  // one reference, handed to the close callback on Close
  GSource* tick_ = nullptr;
  unsigned stream_ = 0;
  bool closed_ = false;
  GatheringState gathering_ = GatheringState::New;
  StateTracker tracker_;
  std::deque<ConnectionState> pendingStates_;
  bool reporting_ = false;
  KeepaliveTimer keepalive_;
  uint64_t keepalives_ = 0;
  BatchSender direct_;  // the selected pair's socket and peer; invalid when relayed
};

}  // namespace webrtc::ice
