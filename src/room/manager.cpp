/*
 * Registry of stream rooms guarded by one shared_mutex: CreateRoom and StopRoom take it
 * exclusively, while GetRoom and GetAllRooms share it. Each insert into or erase from the map
 * moves the ActiveSessions gauge by one, so the gauge counts the rooms held.
 */
#include "room/manager.hpp"

#include <mutex>

#include "metrics/metrics.hpp"

namespace room {

Manager::Manager(asio::any_io_executor executor) : executor_(std::move(executor)) {}

std::shared_ptr<Manager> NewManager(asio::any_io_executor executor) {
  return std::make_shared<Manager>(std::move(executor));
}

base::Result<std::shared_ptr<StreamRoom>> Manager::CreateRoom(const std::string& roomId,
                                                              const std::string& tenantId) {
  std::unique_lock lk(mutex_);
  if (rooms_.contains(roomId)) return base::Fail("room " + roomId + " already exists", "room_exists");
  auto r = New(roomId, tenantId, executor_);
  rooms_.emplace(roomId, r);
  // Updated under the lock so the gauge follows the map exactly.
  metrics::ActiveSessions().Inc();
  return r;
}

std::shared_ptr<StreamRoom> Manager::GetRoom(std::string_view roomId) const {
  std::shared_lock lk(mutex_);
  auto it = rooms_.find(roomId);
  return it == rooms_.end() ? nullptr : it->second;
}

std::vector<RoomSummary> Manager::GetAllRooms(std::string_view tenantId) const {
  std::shared_lock lk(mutex_);
  std::vector<RoomSummary> out;
  out.reserve(rooms_.size());
  for (const auto& [id, r] : rooms_) {
    // Summary takes the room's own lock while the registry lock is held, which is the order the
    // lock rule allows.
    if (tenantId.empty() || r->TenantID == tenantId) out.push_back(r->Summary());
  }
  return out;
}

base::Status Manager::StopRoom(std::string_view roomId, std::string_view tenantId) {
  std::unique_lock lk(mutex_);
  auto it = rooms_.find(roomId);
  // A room of another tenant gets the same not-found answer as a missing one.
  if (it == rooms_.end() || it->second->TenantID != tenantId) {
    return base::Fail("room " + std::string(roomId) + " not found", "room_not_found");
  }
  // The room is torn down before it leaves the map, all under the registry lock, so no lookup
  // through the registry can find it half stopped.
  it->second->stop(roomId);
  rooms_.erase(it);
  metrics::ActiveSessions().Dec();
  return {};
}

}  // namespace room
