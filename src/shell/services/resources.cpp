/*
 * Hands out numbered handles under one mutex. Ids count up from 1 and are not reused after a
 * handle is removed, so a stale id finds nothing.
 */
#include "shell/services/resources.hpp"

namespace vellora_launcher::shell::services {

std::uint64_t ResourceTable::add(std::shared_ptr<Resource> resource) {
  std::lock_guard lock(mu_);
  auto rid = next_++;
  items_.emplace(rid, std::move(resource));
  return rid;
}

std::shared_ptr<Resource> ResourceTable::get(std::uint64_t rid) const {
  std::lock_guard lock(mu_);
  auto it = items_.find(rid);
  return it == items_.end() ? nullptr : it->second;
}

std::shared_ptr<Resource> ResourceTable::take(std::uint64_t rid) {
  std::lock_guard lock(mu_);
  auto it = items_.find(rid);
  if (it == items_.end()) return nullptr;
  auto r = std::move(it->second);
  items_.erase(it);
  return r;
}

bool ResourceTable::close(std::uint64_t rid) {
  // Removing first means that of two concurrent calls only one closes the handle, and close() runs
  // without the mutex held.
  auto r = take(rid);
  if (!r) return false;
  r->close();
  return true;
}

std::size_t ResourceTable::size() const {
  std::lock_guard lock(mu_);
  return items_.size();
}

ResourceTable& resources() {
  // Deliberately not deleted, so it stays usable during static destruction.
  static ResourceTable* table = new ResourceTable;
  return *table;
}

}  // namespace vellora_launcher::shell::services
