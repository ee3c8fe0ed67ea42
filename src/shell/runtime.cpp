#include "shell/runtime.hpp"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace vellora_launcher::shell {

namespace {

thread_local bool t_runtime_thread = false;

// A simple pool. `max_threads` workers at most; a new one starts when every worker is busy.
class Pool {
 public:
  Pool(std::string name, unsigned max_threads) : name_(std::move(name)), max_(max_threads) {}

  void post(std::function<void()> task) {
    std::unique_lock lock(mu_);
    queue_.push_back(std::move(task));
    if (idle_ == 0 && threads_ < max_) {
      threads_++;
      std::thread([this] { work(); }).detach();
    } else {
      cv_.notify_one();
    }
  }

 private:
  void work() {
    t_runtime_thread = true;
    pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
    std::unique_lock lock(mu_);
    while (true) {
      idle_++;
      cv_.wait(lock, [&] { return !queue_.empty(); });
      idle_--;
      auto task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }

  std::string name_;
  unsigned max_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  unsigned threads_ = 0, idle_ = 0;
};

Pool& workers() {
  static Pool* p = new Pool("vl-worker", std::max(2u, std::thread::hardware_concurrency()));
  return *p;
}

Pool& blocking() {
  static Pool* p = new Pool("vl-blocking", 512);
  return *p;
}

}  // namespace

void spawn(std::function<void()> task) { workers().post(std::move(task)); }
void spawn_blocking(std::function<void()> task) { blocking().post(std::move(task)); }
bool on_runtime_thread() { return t_runtime_thread; }

}  // namespace vellora_launcher::shell
