/*
 * Serves the control API: a health probe, plus starting, listing and stopping rooms for the tenant
 * named in the caller's claims. Every endpoint except the probe first takes those claims from the
 * request context and refuses with 401 without them. Starting a room reads a bounded body and
 * decodes it with a streaming reader that keeps only the room id and stream type. It then asks the
 * room manager to create the room under the tenant and answers with the room's publish and
 * playback URLs. Listing and stopping also pass the tenant to the manager with each call.
 */
#include "handler/stream.hpp"

#include <nlohmann/json.hpp>

#include "auth/auth.hpp"
#include "base/env.hpp"
#include "base/json_writer.hpp"
#include "base/uuid.hpp"
#include "logging/logger.hpp"

namespace handler {
namespace {

using json = nlohmann::json;

// Reads the start request's two members from the event stream of one JSON value and stops at
// its end, so nothing after it is looked at.
class StartRequestReader {
 public:
  // out must outlive the reader, since members are written into it as they are parsed; a failed
  // parse can leave it partly filled.
  explicit StartRequestReader(StartStreamRequest& out) : out_(out) {}

  bool null() { return scalar(/*is_null=*/true); }
  bool boolean(bool) { return scalar(false); }
  bool number_integer(json::number_integer_t) { return scalar(false); }
  bool number_unsigned(json::number_unsigned_t) { return scalar(false); }
  bool number_float(json::number_float_t, const json::string_t&) { return scalar(false); }
  bool binary(json::binary_t&) { return scalar(false); }
  // A string is stored only directly in the top object under a recognised key, and later
  // duplicates overwrite earlier ones, so {"roomId":"a","ROOMID":"b"} yields b.
  bool string(json::string_t& v) {
    if (depth_ == 1 && field_ != nullptr) {
      *field_ = std::move(v);
      return true;
    }
    return scalar(false);
  }
  bool start_object(std::size_t) { return open(/*is_object=*/true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  // Only keys of the top object select a field. A nested container can only open under an
  // unrecognised key, so field_ is already null inside it.
  bool key(json::string_t& k) {
    if (depth_ == 1) field_ = match(k);
    return true;
  }
  // Returning false stops the parse with type_error_ still false, which is how the caller tells
  // malformed text from a member of the wrong type.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  bool typeError() const { return type_error_; }

 private:
  std::string* match(std::string_view k) {
    if (http::EqualsIgnoreCase(k, "roomId")) return &out_.RoomID;
    if (http::EqualsIgnoreCase(k, "streamType")) return &out_.StreamType;
    return nullptr;
  }
  // A value other than a string: null is fine at the top and for a member (it changes
  // nothing); anything else is only fine inside members we ignore.
  bool scalar(bool is_null) {
    // Example: a bare 5 or "x" at the top fails, as does {"roomId":5}; {"roomId":null} and
    // {"other":5} pass and leave RoomID empty.
    if (depth_ == 0 && !is_null) return fail();
    if (depth_ == 1 && field_ != nullptr && !is_null) return fail();
    return true;
  }
  bool open(bool is_object) {
    // A top-level array fails, and so does an object or array as the value of roomId or
    // streamType; containers under other keys are walked and ignored.
    if (depth_ == 0 && !is_object) return fail();
    if (depth_ == 1 && field_ != nullptr) return fail();
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }
  bool fail() {
    type_error_ = true;
    return false;
  }

  StartStreamRequest& out_;
  // Counts open containers: 0 outside the value, 1 inside the top object.
  int depth_ = 0;
  // Points at the member named by the last top-level key, or is null for an unrecognised one.
  std::string* field_ = nullptr;
  bool type_error_ = false;
};

// Appends a newline to the body and sends it as JSON with the given status.
void writeJSON(http::ResponseWriter& w, int status, std::string body) {
  body += '\n';
  w.Header().Set("Content-Type", "application/json");
  w.WriteHeader(status);
  w.Write(body);
}

// Answers a preflight-free OPTIONS request that reached an endpoint.
bool answerOptions(http::ResponseWriter& w, const http::Request& r) {
  if (r.method != "OPTIONS") return false;
  w.WriteHeader(200);
  return true;
}

// The guard in front of these endpoints always stores claims; without them the request did
// not pass it and is refused rather than served for an unknown tenant.
const auth::Claims* callerClaims(http::ResponseWriter& w, const http::Request& r) {
  const auth::Claims* c = auth::ClaimsFromContext(r.ctx);
  if (c == nullptr || c->TenantID.empty()) {
    http::WriteError(w, "Unauthorized", 401);
    return nullptr;
  }
  return c;
}

std::string startResponse(const std::string& roomId) {
  // Example: with WHIP_WHEP_URL unset and roomId r1, whipUrl is localhost/whip/r1 and whepUrl is
  // localhost/whep/r1.
  std::string base = base::GetEnv("WHIP_WHEP_URL");
  if (base.empty()) base = "localhost";
  base::JsonWriter jw(base::JsonEscape::Api);
  jw.BeginObject();
  jw.Key("success").Bool(true);
  jw.Key("roomId").String(roomId);
  jw.Key("message").String("Stream room created successfully");
  jw.Key("whipUrl").String(base + "/whip/" + roomId);
  jw.Key("whepUrl").String(base + "/whep/" + roomId);
  jw.EndObject();
  return jw.Take();
}

}  // namespace

base::Result<StartStreamRequest> DecodeStartStreamRequest(std::string_view body) {
  StartStreamRequest req;
  StartRequestReader reader(req);
  // With strict off, sax_parse returns after the first complete value instead of requiring the
  // input to end there.
  const bool ok = json::sax_parse(body.begin(), body.end(), &reader, json::input_format_t::json,
                                  /*strict=*/false);
  // Any failure discards the partly filled request and returns code invalid_body, with a message
  // saying whether the text was malformed or a member had the wrong type.
  if (!ok) {
    return base::Fail(reader.typeError() ? "request body has a member of the wrong type"
                                         : "request body is not JSON",
                      "invalid_body");
  }
  return req;
}

// Needs no claims and ignores the request; its fixed body has no trailing newline, unlike
// writeJSON.
asio::awaitable<void> Handler::Health(http::ResponseWriter& w, http::Request&) {
  w.Header().Set("Content-Type", "application/json");
  w.WriteHeader(200);
  w.Write(R"({"status":"ok"})");
  co_return;
}

asio::awaitable<void> Handler::StartStream(http::ResponseWriter& w, http::Request& r) {
  // OPTIONS is answered before the claims check, so it succeeds without credentials.
  if (answerOptions(w, r)) co_return;
  const auth::Claims* claims = callerClaims(w, r);
  if (claims == nullptr) co_return;

  auto body = co_await r.ReadBody(kMaxStartBody);
  // Only an oversized body gets 413. Any other read error is passed on as an error in place of the
  // decoded request and ends as 400 Invalid request body.
  if (!body && body.error().Is(http::kBodyTooLarge)) {
    logging::Warn(r.ctx, "stream.start.failed", "Stream start request body too large",
                  {{"reason", "body_too_large"}});
    http::WriteError(w, "Request body too large", 413);
    co_return;
  }
  base::Result<StartStreamRequest> req =
      body ? DecodeStartStreamRequest(*body) : std::unexpected(body.error());
  if (!req) {
    logging::Warn(r.ctx, "stream.start.failed", "Invalid stream start request body",
                  {{"reason", "invalid_body"}});
    http::WriteError(w, "Invalid request body", 400);
    co_return;
  }

  // A missing, null or empty roomId gets a fresh random UUID; a supplied one is used as is, and if
  // the manager refuses it, the answer is 409 with the manager's message.
  std::string roomId = req->RoomID.empty() ? base::NewUUIDv4() : std::move(req->RoomID);
  auto created = Manager->CreateRoom(roomId, claims->TenantID);
  if (!created) {
    logging::WarnErr(r.ctx, "stream.start.failed", "Failed to create stream room", created.error(),
                     {{"roomId", roomId}});
    http::WriteError(w, created.error().Message(), 409);
    co_return;
  }
  logging::Info(r.ctx, "room.created", "Stream room created", {{"roomId", roomId}});
  std::string out = startResponse(roomId);
  logging::Info(r.ctx, "stream.started", "Stream session provisioned", {{"roomId", roomId}});
  writeJSON(w, 200, std::move(out));
}

asio::awaitable<void> Handler::GetStreamStatus(http::ResponseWriter& w, http::Request& r) {
  // There is no OPTIONS shortcut here, unlike start and stop.
  const auth::Claims* claims = callerClaims(w, r);
  if (claims == nullptr) co_return;
  logging::Debug(r.ctx, "stream.status.requested", "Stream status requested");

  const std::vector<room::RoomSummary> rooms = Manager->GetAllRooms(claims->TenantID);
  base::JsonWriter jw(base::JsonEscape::Api);
  jw.BeginObject();
  jw.Key("success").Bool(true);
  jw.Key("rooms").BeginArray();
  // Each summary writes its own object into the open array; with no rooms the answer is
  // {"success":true,"rooms":[]}.
  for (const auto& s : rooms) s.WriteJSON(jw);
  jw.EndArray();
  jw.EndObject();
  writeJSON(w, 200, jw.Take());
  co_return;
}

asio::awaitable<void> Handler::StopStream(http::ResponseWriter& w, http::Request& r) {
  if (answerOptions(w, r)) co_return;
  // The path value is read before the claims check; any StopRoom failure becomes 404 with the
  // manager's message.
  const std::string roomId = r.PathValue("roomId");
  const auth::Claims* claims = callerClaims(w, r);
  if (claims == nullptr) co_return;

  if (auto st = Manager->StopRoom(roomId, claims->TenantID); !st) {
    logging::WarnErr(r.ctx, "stream.stop.failed", "Failed to stop stream room", st.error(),
                     {{"roomId", roomId}});
    http::WriteError(w, st.error().Message(), 404);
    co_return;
  }
  logging::Info(r.ctx, "stream.stopped", "Stream session stopped", {{"roomId", roomId}});
  logging::Info(r.ctx, "room.closed", "Stream room closed", {{"roomId", roomId}});
  writeJSON(w, 200, R"({"message":"Stream stopped successfully","success":true})");
  co_return;
}

}  // namespace handler
