/*
 * Wraps a libnice agent with one stream of one component and turns its C signals into calls on an
 * AgentListener. Create checks the timer settings, then Init sets up the agent, registers local
 * addresses and STUN/TURN servers, connects the signals through AgentAccess and starts a periodic
 * tick. Received datagrams, libnice component states and ticks all feed the StateTracker, and
 * Report delivers each state change to the listener in order. Sends go through libnice, or through
 * a BatchSender on the selected pair's own socket when that pair is not relayed. Close and the
 * destructor both end in Shutdown, which detaches every callback and hands the last agent
 * reference to an asynchronous close.
 */
#include "webrtc/ice/agent.hpp"

#include <gio/gio.h>
#include <nice/agent.h>
#include <openssl/rand.h>
#include <sys/socket.h>

#include <array>

#include "webrtc/ice/keepalive.hpp"
#include "webrtc/ice/local_addresses.hpp"
#include "webrtc/ice/server_url.hpp"

namespace webrtc::ice {

// Bridges libnice's C callbacks to the agent's private members.
struct AgentAccess {
  static void Receive(NiceAgent*, guint, guint, guint len, gchar* buf, gpointer self) {
    static_cast<Agent*>(self)->OnReceive({reinterpret_cast<const uint8_t*>(buf), len});
  }
  // The stream has the single component added in Init, so states reported for any other component
  // number are dropped.
  static void StateChanged(NiceAgent*, guint, guint component, guint state, gpointer self) {
    if (component == 1) static_cast<Agent*>(self)->OnNiceState(state);
  }
  static void NewCandidate(NiceAgent*, NiceCandidate* candidate, gpointer self) {
    static_cast<Agent*>(self)->OnNewCandidate(candidate);
  }
  static void GatheringDone(NiceAgent*, guint, gpointer self) {
    static_cast<Agent*>(self)->OnGatheringDone();
  }
  static void SelectedPair(NiceAgent*, guint, guint component, NiceCandidate* local,
                           NiceCandidate* remote, gpointer self) {
    if (component == 1) static_cast<Agent*>(self)->OnSelectedPair(local, remote);
  }
  // Returning G_SOURCE_CONTINUE keeps the timeout firing every config tick until Shutdown destroys
  // the source.
  static gboolean Tick(gpointer self) {
    static_cast<Agent*>(self)->OnTick();
    return G_SOURCE_CONTINUE;
  }
};

namespace {

// Carries the last agent reference and the caller's callback through the user data of
// nice_agent_close_async; OnCloseDone takes ownership back.
struct CloseDone {
  NiceAgent* agent;
  std::function<void()> onClosed;
};

// Reclaims the CloseDone released in Shutdown and drops the agent reference only once libnice has
// reported the close complete, then runs onClosed if one was given.
void OnCloseDone(GObject*, GAsyncResult*, gpointer data) {
  std::unique_ptr<CloseDone> done(static_cast<CloseDone*>(data));
  g_object_unref(done->agent);
  if (done->onClosed) done->onClosed();
}

// These are the names of the SDP "typ" field; any value outside the four cases yields "unknown".
std::string_view TypeName(NiceCandidateType type) {
  switch (type) {
    case NICE_CANDIDATE_TYPE_HOST: return "host";
    case NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE: return "srflx";
    case NICE_CANDIDATE_TYPE_PEER_REFLEXIVE: return "prflx";
    case NICE_CANDIDATE_TYPE_RELAYED: return "relay";
  }
  return "unknown";
}

// "a=candidate:..." from libnice, without the "a=".
std::string CandidateSdp(NiceAgent* agent, NiceCandidate* candidate) {
  // libnice returns an allocated string or null; null becomes an empty result.
  gchar* sdp = nice_agent_generate_local_candidate_sdp(agent, candidate);
  std::string out = sdp != nullptr ? sdp : "";
  g_free(sdp);
  if (out.starts_with("a=")) out.erase(0, 2);
  return out;
}

// Any libnice state not listed here maps to Disconnected.
NiceState FromNice(guint state) {
  switch (state) {
    case NICE_COMPONENT_STATE_GATHERING: return NiceState::Gathering;
    case NICE_COMPONENT_STATE_CONNECTING: return NiceState::Connecting;
    case NICE_COMPONENT_STATE_CONNECTED: return NiceState::Connected;
    case NICE_COMPONENT_STATE_READY: return NiceState::Ready;
    case NICE_COMPONENT_STATE_FAILED: return NiceState::Failed;
    default: return NiceState::Disconnected;
  }
}

}  // namespace

// The tracker and keepalive timer read config_ after it has been moved in, which works because
// config_ is declared before tracker_ and keepalive_.
Agent::Agent(Private, GMainContext* context, AgentConfig config, AgentListener& listener)
    : context_(context),
      config_(std::move(config)),
      listener_(listener),
      tracker_(config_.disconnectedAfter, config_.failedAfter),
      keepalive_(config_.keepaliveIdle) {}

// Shutdown skips Report, so destroying the agent never reaches the listener; an agent that is
// already closed is left as it is.
Agent::~Agent() {
  Shutdown({});
}

// A null context, any timer below 1 ms, or failedAfter shorter than disconnectedAfter is rejected;
// for example, disconnectedAfter 5 s with failedAfter 3 s fails. When Init fails, the partly built
// agent is destroyed on return, and its destructor runs Shutdown on whatever Init had already set
// up.
base::Result<std::unique_ptr<Agent>> Agent::Create(GMainContext* context, AgentConfig config,
                                                   AgentListener& listener) {
  if (context == nullptr) return base::Fail("ICE agent needs a main context");
  using std::chrono::milliseconds;
  if (config.tick < milliseconds(1) || config.keepaliveIdle < milliseconds(1) ||
      config.stunInitialTimeout < milliseconds(1) || config.disconnectedAfter < milliseconds(1) ||
      config.failedAfter < config.disconnectedAfter) {
    return base::Fail("ICE agent timers must be positive and failure come after disconnection");
  }
  // The Private tag keeps the constructor public for make_unique while leaving Create as the only
  // way to build an agent.
  auto agent = std::make_unique<Agent>(Private{}, context, std::move(config), listener);
  if (auto st = agent->Init(); !st) return std::unexpected(st.error());
  return agent;
}

base::Status Agent::Init() {
  agent_ = nice_agent_new_full(context_, NICE_COMPATIBILITY_RFC5245,
                               NICE_AGENT_OPTION_REGULAR_NOMINATION);
  if (agent_ == nullptr) return base::Fail("failed to create ICE agent");
  // stun-initial-timeout is passed in milliseconds as a guint, and force-relay follows the
  // relay-only transport policy.
  g_object_set(agent_, "controlling-mode", config_.controlling ? TRUE : FALSE, "upnp", FALSE,
               "ice-tcp", FALSE, "ice-udp", TRUE, "stun-initial-timeout",
               static_cast<guint>(config_.stunInitialTimeout.count()), "force-relay",
               config_.configuration.iceTransportPolicy == ICETransportPolicy::Relay, nullptr);

  // Configured addresses take priority. An empty list falls back to the interface addresses, with
  // includeLoopback passed on to InterfaceAddresses.
  std::vector<std::string> addresses = config_.localAddresses;
  if (addresses.empty()) addresses = InterfaceAddresses(config_.includeLoopback);
  size_t added = 0;
  for (const std::string& ip : addresses) {
    // Explicit addresses are filtered too. Any address that does not parse, or that libnice
    // rejects, fails the whole Init instead of being skipped.
    if (!config_.includeLoopback && IsLoopback(ip)) continue;
    NiceAddress address;
    nice_address_init(&address);
    if (!nice_address_set_from_string(&address, ip.c_str())) {
      return base::Fail("invalid local address \"" + ip + "\"");
    }
    if (!nice_agent_add_local_address(agent_, &address)) {
      return base::Fail("failed to add local address \"" + ip + "\"");
    }
    ++added;
  }
  // Without one libnice would pick interfaces itself, loopback rules aside.
  if (added == 0) return base::Fail("no local address to gather candidates on");

  // All media shares this one component because of BUNDLE and rtcp-mux; a stream id of 0 signals
  // failure.
  stream_ = nice_agent_add_stream(agent_, 1);
  if (stream_ == 0) return base::Fail("failed to add ICE stream");
  // This has to follow add_stream, because TURN relay info is set per stream and component.
  if (auto st = ApplyServers(); !st) return st;

  // Callbacks receive this as user data and run on context_. Shutdown detaches the receive
  // callback and disconnects every signal before the agent is released, so they never outlive this
  // object.
  nice_agent_attach_recv(agent_, stream_, 1, context_, AgentAccess::Receive, this);
  g_signal_connect(agent_, "component-state-changed", G_CALLBACK(AgentAccess::StateChanged),
                   this);
  g_signal_connect(agent_, "new-candidate-full", G_CALLBACK(AgentAccess::NewCandidate), this);
  g_signal_connect(agent_, "candidate-gathering-done", G_CALLBACK(AgentAccess::GatheringDone),
                   this);
  g_signal_connect(agent_, "new-selected-pair-full", G_CALLBACK(AgentAccess::SelectedPair),
                   this);

  // The tick fires every config_.tick on context_ and holds no ownership of this, so Shutdown must
  // destroy it before the agent goes away.
  tick_ = g_timeout_source_new(static_cast<guint>(config_.tick.count()));
  g_source_set_callback(tick_, AgentAccess::Tick, this, nullptr);
  g_source_attach(tick_, context_);
  return {};
}

// PlanServers decides which configured servers are used, and its error is returned unchanged. At
// most one STUN server is set, while each planned TURN server gets its own UDP relay entry; the
// first one libnice refuses aborts the rest.
base::Status Agent::ApplyServers() {
  auto plan = PlanServers(config_.configuration.iceServers);
  if (!plan) return std::unexpected(plan.error());
  if (plan->useStun) {
    g_object_set(agent_, "stun-server", plan->stun.host.c_str(), "stun-server-port",
                 static_cast<guint>(plan->stun.port), nullptr);
  }
  for (const TurnServer& t : plan->turn) {
    if (!nice_agent_set_relay_info(agent_, stream_, 1, t.url.host.c_str(), t.url.port, t.username.c_str(),
                                   t.credential.c_str(), NICE_RELAY_TYPE_TURN_UDP)) {
      return base::Fail("failed to set TURN server \"" + t.text + "\"");
    }
  }
  return {};
}

// Returns empty strings when the agent is gone or libnice reports no credentials. Both pointers
// are freed either way, which is fine because g_free accepts null.
Credentials Agent::LocalCredentials() const {
  Credentials out;
  if (agent_ == nullptr) return out;
  gchar* ufrag = nullptr;
  gchar* pwd = nullptr;
  if (nice_agent_get_local_credentials(agent_, stream_, &ufrag, &pwd)) {
    out.ufrag = ufrag;
    out.pwd = pwd;
  }
  g_free(ufrag);
  g_free(pwd);
  return out;
}

base::Status Agent::Gather() {
  if (closed_) return base::Fail("ICE agent is closed");
  // Gathering runs at most once per agent: any later call fails, even after gathering has
  // completed.
  if (gathering_ != GatheringState::New) return base::Fail("ICE gathering already started");
  // Candidates may be reported from inside the call below.
  gathering_ = GatheringState::Gathering;
  listener_.OnGatheringState(gathering_);
  // The listener may have closed the agent from OnGatheringState. agent_ is then null and must not
  // be passed to libnice.
  if (closed_) return base::Fail("ICE agent is closed");
  if (!nice_agent_gather_candidates(agent_, stream_)) {
    return base::Fail("failed to gather ICE candidates");
  }
  return {};
}

std::vector<std::string> Agent::LocalCandidateLines() const {
  std::vector<std::string> out;
  if (agent_ == nullptr) return out;
  // Returns what has been gathered so far. The list and every candidate copy libnice hands back
  // are freed before returning.
  GSList* list = nice_agent_get_local_candidates(agent_, stream_, 1);
  for (GSList* i = list; i != nullptr; i = i->next) {
    auto* c = static_cast<NiceCandidate*>(i->data);
    if (c->type != NICE_CANDIDATE_TYPE_PEER_REFLEXIVE) out.push_back(CandidateSdp(agent_, c));
  }
  g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
  return out;
}

base::Status Agent::SetRemoteCredentials(const std::string& ufrag, const std::string& pwd) {
  if (closed_) return base::Fail("ICE agent is closed");
  // Empty values are refused here, before libnice ever sees them.
  if (ufrag.empty() || pwd.empty()) return base::Fail("missing remote ICE credentials");
  if (!nice_agent_set_remote_credentials(agent_, stream_, ufrag.c_str(), pwd.c_str())) {
    return base::Fail("invalid remote ICE credentials");
  }
  return {};
}

// Candidates are filtered and deduplicated first, lines libnice cannot parse are dropped without
// error, and the survivors go to libnice in one call in their original order. For example, three
// lines of which one is TCP and one is a .local name leave one candidate. When none survive, 0 is
// returned without calling libnice.
base::Result<size_t> Agent::AddRemoteCandidates(std::span<const std::string> lines) {
  if (closed_) return base::Fail("ICE agent is closed");
  GSList* list = nullptr;
  for (const std::string& line : SelectRemoteCandidates(lines)) {
    NiceCandidate* c = nice_agent_parse_remote_candidate_sdp(agent_, stream_, line.c_str());
    if (c != nullptr) list = g_slist_prepend(list, c);
  }
  if (list == nullptr) return size_t{0};
  // Prepending builds the list in reverse, so it is flipped back to keep the SDP order.
  list = g_slist_reverse(list);
  const int added = nice_agent_set_remote_candidates(agent_, stream_, 1, list);
  g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
  if (added < 0) return base::Fail("failed to add remote ICE candidates");
  return static_cast<size_t>(added);
}

bool Agent::Send(std::span<const uint8_t> datagram) {
  // libnice itself refuses while no pair is selected. Not waiting for our own connected
  // state matters: a peer's DTLS hello may arrive just before that state is reported.
  if (closed_) return false;
  const gint sent = nice_agent_send(agent_, stream_, 1, static_cast<guint>(datagram.size()),
                                    reinterpret_cast<const gchar*>(datagram.data()));
  // A short send counts as a failure. Only a complete send refreshes the keepalive timer, so
  // keepalives go out only after real silence.
  if (sent < 0 || static_cast<size_t>(sent) != datagram.size()) return false;
  keepalive_.OnSent(Clock::now());
  return true;
}

// With a direct socket, every datagram goes through BatchSender and the timer is refreshed once if
// any left. Otherwise datagrams go one by one through Send, which stops at the first failure and
// refreshes the timer itself. For example, five datagrams with the third failing return 2.
size_t Agent::SendBatch(std::span<const std::span<const uint8_t>> datagrams) {
  if (closed_ || datagrams.empty()) return 0;
  size_t sent = 0;
  if (direct_.Valid()) {
    sent = direct_.Send(datagrams);
  } else {
    while (sent < datagrams.size() && Send(datagrams[sent])) ++sent;
    return sent;
  }
  if (sent > 0) keepalive_.OnSent(Clock::now());
  return sent;
}

void Agent::OnSelectedPair(void* localCandidate, void* remoteCandidate) {
  // The previous sender is dropped first, so a relayed new pair or a closed agent leaves no direct
  // path to the old socket.
  direct_.Reset();
  auto* local = static_cast<NiceCandidate*>(localCandidate);
  auto* remote = static_cast<NiceCandidate*>(remoteCandidate);
  // Relayed traffic needs TURN framing, which only libnice adds.
  if (closed_ || local->type == NICE_CANDIDATE_TYPE_RELAYED) return;
  GSocket* socket = nice_agent_get_selected_socket(agent_, stream_, 1);
  if (socket == nullptr) return;
  // The agent keeps the socket open for as long as the pair stays selected.
  const int fd = g_socket_get_fd(socket);
  g_object_unref(socket);
  // A worker busy sending a key frame to many viewers reads late, and the default buffer
  // (about 90 full-size datagrams) then overflows: a publisher's packets would be lost for
  // every viewer. The kernel caps the size at net.core.rmem_max.
  const int receiveBuffer = kReceiveBufferBytes;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  // The destination is the remote candidate's address, and the length follows its address family,
  // so BatchSender copies only the bytes in use.
  sockaddr_storage to{};
  nice_address_copy_to_sockaddr(&remote->addr, reinterpret_cast<sockaddr*>(&to));
  const socklen_t length = to.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  direct_ = BatchSender(fd, reinterpret_cast<const sockaddr*>(&to), length);
}

std::optional<SelectedPair> Agent::GetSelectedPair() const {
  if (agent_ == nullptr) return std::nullopt;
  // Both candidates are only read here and never freed. A relayed pair leaves socketFd at -1.
  NiceCandidate* local = nullptr;  // owned by the agent
  NiceCandidate* remote = nullptr;
  if (!nice_agent_get_selected_pair(agent_, stream_, 1, &local, &remote)) return std::nullopt;
  SelectedPair out;
  out.localType = TypeName(local->type);
  out.remoteType = TypeName(remote->type);
  std::array<gchar, NICE_ADDRESS_STRING_LEN> text{};
  nice_address_to_string(&remote->addr, text.data());
  out.remoteAddress = text.data();
  out.remotePort = static_cast<uint16_t>(nice_address_get_port(&remote->addr));
  if (local->type != NICE_CANDIDATE_TYPE_RELAYED) {
    if (GSocket* socket = nice_agent_get_selected_socket(agent_, stream_, 1)) {
      out.socketFd = g_socket_get_fd(socket);
      g_object_unref(socket);
    }
  }
  return out;
}

// Each binding indication gets a fresh random 12-byte transaction id. If RAND_bytes fails, nothing
// is sent and the timer is not refreshed, so the next tick tries again. keepalives_ counts only
// the sends libnice accepted.
void Agent::SendKeepalive(Clock::time_point now) {
  std::array<uint8_t, 12> id{};
  if (RAND_bytes(id.data(), static_cast<int>(id.size())) != 1) return;
  const auto message = BindingIndication(id);
  if (nice_agent_send(agent_, stream_, 1, static_cast<guint>(message.size()),
                      reinterpret_cast<const gchar*>(message.data())) > 0) {
    ++keepalives_;
  }
  keepalive_.OnSent(now);  // a failed send is not retried before the next idle period
}

// The closed state is reported after Shutdown, so the listener sees it once; a second Close
// returns at the first check.
void Agent::Close(std::function<void()> onClosed) {
  if (closed_) return;
  Shutdown(std::move(onClosed));
  Report(tracker_.OnClose());
}

// The steps run in this order: mark the agent closed, drop the direct sender, stop the tick, and
// disconnect signals and the receive callback so libnice can no longer call into this. Only then
// does the agent reference go to the asynchronous close. If Init never created an agent, onClosed
// runs right away instead.
void Agent::Shutdown(std::function<void()> onClosed) {
  if (closed_) return;
  closed_ = true;
  direct_.Reset();
  if (tick_ != nullptr) {
    g_source_destroy(tick_);
    g_source_unref(tick_);
    tick_ = nullptr;
  }
  NiceAgent* agent = agent_;
  agent_ = nullptr;
  if (agent != nullptr) {
    g_signal_handlers_disconnect_by_data(agent, this);
    if (stream_ != 0) nice_agent_attach_recv(agent, stream_, 1, context_, nullptr, nullptr);
    // close_async completes on the thread-default context of the caller.
    g_main_context_push_thread_default(context_);
    nice_agent_close_async(agent, OnCloseDone,
                           std::make_unique<CloseDone>(CloseDone{agent, std::move(onClosed)})
                               .release());
    g_main_context_pop_thread_default(context_);
  } else if (onClosed) {
    onClosed();
  }
}

// Worked case: the listener receives Failed and calls Close, which calls Report with Closed.
// reporting_ is still true, so Closed is queued and the outer loop delivers it after the Failed
// callback returns.
void Agent::Report(std::optional<ConnectionState> changed) {
  if (!changed) return;
  pendingStates_.push_back(*changed);
  // A listener that closes the agent from inside its callback must still see "failed"
  // before "closed": nested changes wait for the outer delivery to finish.
  if (reporting_) return;
  reporting_ = true;
  while (!pendingStates_.empty()) {
    const ConnectionState next = pendingStates_.front();
    pendingStates_.pop_front();
    listener_.OnConnectionState(next);
  }
  reporting_ = false;
}

void Agent::OnTick() {
  const auto now = Clock::now();
  Report(tracker_.OnTick(now));
  // closed_ is checked after Report because the listener may close the agent while a state change
  // is being delivered.
  if (closed_ || !tracker_.Established()) return;
  if (keepalive_.Due(now)) SendKeepalive(now);
}

void Agent::OnReceive(std::span<const uint8_t> datagram) {
  // Received data counts as activity for the tracker before the bytes reach the listener. A
  // listener that closed the agent inside Report no longer receives this datagram.
  Report(tracker_.OnReceived(Clock::now()));
  if (!closed_) listener_.OnDatagram(datagram);
}

void Agent::OnNiceState(unsigned state) {
  Report(tracker_.OnNiceState(FromNice(state), Clock::now()));
}

void Agent::OnNewCandidate(void* niceCandidate) {
  auto* c = static_cast<NiceCandidate*>(niceCandidate);
  if (c->type == NICE_CANDIDATE_TYPE_PEER_REFLEXIVE) return;  // learned from checks
  // Any transport other than UDP is reported as "tcp".
  Candidate out{CandidateSdp(agent_, c), std::string(TypeName(c->type)),
                c->transport == NICE_CANDIDATE_TRANSPORT_UDP ? "udp" : "tcp"};
  listener_.OnLocalCandidate(out);
}

void Agent::OnGatheringDone() {
  // This guard makes sure completion is reported to the listener only once, even if libnice
  // signals it again.
  if (gathering_ == GatheringState::Complete) return;
  gathering_ = GatheringState::Complete;
  listener_.OnGatheringState(gathering_);
}

}  // namespace webrtc::ice
