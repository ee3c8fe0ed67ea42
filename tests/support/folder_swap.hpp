// A folder of a tree replaced by a link while the launcher works in it, as another process of the
// same account could do: the folder is moved aside and a link to a folder outside the tree takes
// its place. Either at once (swap_folder_for_link), or by a watcher that waits for the first entry
// to leave the folder (FolderSwapWatcher): inotify on Linux; under Wine the system's folder
// notifications (which Wine serves with inotify) and the swap made from the Linux side, as Wine
// itself makes no folder link.
#pragma once

#include <filesystem>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>

#include "support/linux_side.hpp"
#else
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace vl_test {

#ifdef _WIN32
// Moves `folder` to `aside` and puts a link to `target` in its place; "" when done, else why not.
inline std::string swap_folder_for_link(const std::filesystem::path& folder, const std::filesystem::path& aside,
                                        const std::filesystem::path& target) {
  const std::string f = linux_path(folder), a = linux_path(aside), t = linux_path(target);
  if (f.empty() || a.empty() || t.empty()) return "this is no Wine: no folder link to swap in";
  const auto w = [](const std::string& s) { return std::filesystem::path(s).wstring(); };
  const std::wstring script = L"mv '" + w(f) + L"' '" + w(a) + L"' && ln -s '" + w(t) + L"' '" + w(f) + L"'";
  return run_linux_program(L"sh", L"-c \"" + script + L"\"", [&] {
    const DWORD at = ::GetFileAttributesW(folder.c_str());
    return ::GetFileAttributesW(aside.c_str()) != INVALID_FILE_ATTRIBUTES && at != INVALID_FILE_ATTRIBUTES &&
           (at & FILE_ATTRIBUTE_REPARSE_POINT);
  });
}
#else
inline std::string swap_folder_for_link(const std::filesystem::path& folder, const std::filesystem::path& aside,
                                        const std::filesystem::path& target) {
  if (::rename(folder.c_str(), aside.c_str()) != 0) return std::string("cannot move the folder aside: ") + std::strerror(errno);
  if (::symlink(target.c_str(), folder.c_str()) != 0) return std::string("cannot make the link: ") + std::strerror(errno);
  return "";
}
#endif

// Watches `folder` from the moment it is made; at the first entry that leaves the folder (removed,
// or moved out) it swaps the folder for a link to `target`, as swap_folder_for_link does.
class FolderSwapWatcher {
 public:
  FolderSwapWatcher(std::filesystem::path folder, std::filesystem::path aside, std::filesystem::path target)
      : folder_(std::move(folder)), aside_(std::move(aside)), target_(std::move(target)) {
    start();
  }
  ~FolderSwapWatcher() { stop(); }
  FolderSwapWatcher(const FolderSwapWatcher&) = delete;
  FolderSwapWatcher& operator=(const FolderSwapWatcher&) = delete;

  // "" while the watcher watches, else why it could not.
  const std::string& why_not() const { return why_not_; }

  // Waits, bounded, until the swap is made: "" then, else what went wrong.
  std::string wait_swapped() {
    if (!why_not_.empty()) return why_not_;
#ifdef _WIN32
    if (::WaitForSingleObject(swapped_, kBoundMs) != WAIT_OBJECT_0) return "the watcher saw no entry leave the folder";
#else
    pollfd p{done_[0], POLLIN, 0};
    if (::poll(&p, 1, kBoundMs) != 1) return "the watcher saw no entry leave the folder";
#endif
    thread_.join();
    return swap_error_;
  }

 private:
  static constexpr int kBoundMs = 60000;

#ifdef _WIN32
  void start() {
    dir_ = ::CreateFileW(folder_.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    stop_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    swapped_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    overlapped_.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (dir_ == INVALID_HANDLE_VALUE || !stop_ || !swapped_ || !overlapped_.hEvent) {
      why_not_ = "cannot watch the folder";
      return;
    }
    // Asked for before the thread starts, so no event of the caller's next step can be missed.
    if (!::ReadDirectoryChangesW(dir_, buf_, sizeof buf_, FALSE, FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME,
                                 nullptr, &overlapped_, nullptr)) {
      why_not_ = "this system gives no folder notifications";
      return;
    }
    thread_ = std::thread([this] {
      const HANDLE events[2] = {overlapped_.hEvent, stop_};
      while (::WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0) {
        DWORD got = 0;
        if (::GetOverlappedResult(dir_, &overlapped_, &got, FALSE) && got > 0 && left(got)) {
          ::CloseHandle(dir_);
          dir_ = INVALID_HANDLE_VALUE;
          swap_error_ = swap_folder_for_link(folder_, aside_, target_);
          ::SetEvent(swapped_);
          return;
        }
        ::ResetEvent(overlapped_.hEvent);
        if (!::ReadDirectoryChangesW(dir_, buf_, sizeof buf_, FALSE, FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME,
                                     nullptr, &overlapped_, nullptr))
          return;
      }
    });
  }
  // Whether the notifications in buf_ tell of an entry that left the folder.
  bool left(DWORD got) const {
    for (DWORD at = 0; at < got;) {
      const auto* n = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(buf_ + at);
      if (n->Action == FILE_ACTION_REMOVED || n->Action == FILE_ACTION_RENAMED_OLD_NAME) return true;
      if (!n->NextEntryOffset) break;
      at += n->NextEntryOffset;
    }
    return false;
  }
  void stop() {
    if (stop_) ::SetEvent(stop_);
    if (thread_.joinable()) thread_.join();
    if (dir_ != INVALID_HANDLE_VALUE) {
      ::CancelIoEx(dir_, &overlapped_);
      DWORD got = 0;
      ::GetOverlappedResult(dir_, &overlapped_, &got, TRUE);
      ::CloseHandle(dir_);
    }
    for (HANDLE h : {stop_, swapped_, overlapped_.hEvent})
      if (h) ::CloseHandle(h);
  }

  HANDLE dir_ = INVALID_HANDLE_VALUE, stop_ = nullptr, swapped_ = nullptr;
  OVERLAPPED overlapped_{};
  alignas(DWORD) char buf_[4096];
#else
  void start() {
    if (::pipe(done_) != 0 || ::pipe(stop_) != 0) {
      why_not_ = "no pipe";
      return;
    }
    inotify_ = ::inotify_init1(IN_CLOEXEC);
    if (inotify_ < 0 || ::inotify_add_watch(inotify_, folder_.c_str(), IN_DELETE | IN_MOVED_FROM) < 0) {
      why_not_ = std::string("cannot watch the folder: ") + std::strerror(errno);
      return;
    }
    thread_ = std::thread([this] {
      pollfd p[2] = {{inotify_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(p, 2, -1) < 1 || !(p[0].revents & POLLIN)) return;
      swap_error_ = swap_folder_for_link(folder_, aside_, target_);
      (void)!::write(done_[1], "s", 1);
    });
  }
  void stop() {
    if (stop_[1] >= 0) (void)!::write(stop_[1], "x", 1);
    if (thread_.joinable()) thread_.join();
    for (int fd : {done_[0], done_[1], stop_[0], stop_[1], inotify_})
      if (fd >= 0) ::close(fd);
  }

  int done_[2] = {-1, -1}, stop_[2] = {-1, -1}, inotify_ = -1;
#endif

  std::filesystem::path folder_, aside_, target_;
  std::string why_not_, swap_error_;
  std::thread thread_;
};

}  // namespace vl_test
