#pragma once
// The registry of every stream room of the process, keyed by room id (global across tenants).
#include <utility>  // before Asio: Boost 1.74 misses it with coroutines

#include <boost/asio/any_io_executor.hpp>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "room/room.hpp"

namespace room {

// Lock order: the registry's lock before a room's lock; rooms never take the registry's lock.
class Manager {
 public:
  // Rooms made here run their timers on the executor.
  explicit Manager(asio::any_io_executor executor);

  // A new room; fails with "room <id> already exists" when the id is taken by any tenant.
  base::Result<std::shared_ptr<StreamRoom>> CreateRoom(const std::string& roomId, const std::string& tenantId);
  // The room, or null. Callers may keep using it after it was stopped.
  std::shared_ptr<StreamRoom> GetRoom(std::string_view roomId) const;
  // Snapshots of the rooms of one tenant, or of all when tenantId is empty; in no set order.
  std::vector<RoomSummary> GetAllRooms(std::string_view tenantId) const;
  // Tears the room down and forgets it. Fails with "room <id> not found" when there is no such
  // room or it belongs to another tenant (which is left untouched).
  base::Status StopRoom(std::string_view roomId, std::string_view tenantId);

 private:
  asio::any_io_executor executor_;
  mutable std::shared_mutex mutex_;
  std::map<std::string, std::shared_ptr<StreamRoom>, std::less<>> rooms_;
};

std::shared_ptr<Manager> NewManager(asio::any_io_executor executor);

}  // namespace room
