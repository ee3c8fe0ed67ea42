// Handles that the services hold for the pages (HTTP requests and bodies, offered updates). The
// page names them by a resource id ("rid") and releases them with "plugin:resources|close".
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace vellora_launcher::shell::services {

class Resource {
 public:
  virtual ~Resource() = default;
  // Called once when the page (or the service) lets go of the handle.
  virtual void close() {}
};

class ResourceTable {
 public:
  std::uint64_t add(std::shared_ptr<Resource> resource);
  std::shared_ptr<Resource> get(std::uint64_t rid) const;
  template <class T>
  std::shared_ptr<T> get_as(std::uint64_t rid) const {
    return std::dynamic_pointer_cast<T>(get(rid));
  }
  // Forgets the handle without closing it; nullptr when unknown.
  std::shared_ptr<Resource> take(std::uint64_t rid);
  // Forgets the handle and closes it; false when the id names nothing.
  bool close(std::uint64_t rid);
  // How many handles are held: a figure that must not grow with the requests a run makes.
  std::size_t size() const;

 private:
  mutable std::mutex mu_;
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, std::shared_ptr<Resource>> items_;
};

// The one table of the process, shared by every service and window.
ResourceTable& resources();

}  // namespace vellora_launcher::shell::services
