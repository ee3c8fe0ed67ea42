#include "shell/runtime.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "logging/log_output.hpp"

namespace vellora_launcher::shell {

namespace {

constexpr std::string_view kLog = "vellora_launcher::shell::runtime";

struct Task {
  std::string name;
  std::function<void()> run;
  TaskFailed failed;
};

// Runs the task; whatever it throws is logged and handed to its failure handler, which may throw
// too: a worker thread must never end in an exception, which would end the process.
void run_guarded(Task& task) {
  std::string error;
  try {
    task.run();
    return;
  } catch (const std::exception& e) {
    error = task.name + " failed: " + e.what();
  } catch (...) {
    error = task.name + " failed: an exception of unknown type";
  }
  logging::error(kLog, "The task " + error);
  if (!task.failed) return;
  try {
    task.failed(error);
  } catch (...) {
    logging::error(kLog, "The failure handler of the task " + task.name + " threw as well");
  }
}

thread_local bool t_runtime_thread = false;
thread_local bool t_blocking_thread = false;

// Threads above a pool's resident count give up after this long without work.
constexpr auto kSpareThreadLinger = std::chrono::seconds(30);

// A pool that never strands a task. Its bookkeeping, all under `mu_`:
//   sleepers_  threads waiting in the condition variable;
//   wakeups_   wake-ups promised to posts and not yet taken by a sleeper;
//   sleepers_ - wakeups_  sleepers that no post has claimed yet.
// A post claims one unclaimed sleeper, or starts a thread when there is none. Counting a sleeper
// as free until it actually wakes (the obvious way) lets a burst of posts all pick the same few
// sleepers, and the rest of the burst then waits with no thread to run it; when those few block
// on the stranded tasks, nothing moves again.
class Pool {
 public:
  Pool(std::string name, unsigned resident, unsigned max_threads, bool blocking)
      : name_(std::move(name)), resident_(resident), max_(std::max(resident, max_threads)), blocking_(blocking) {}

  void post(Task task) {
    std::unique_lock lock(mu_);
    queue_.push_back(std::move(task));
    if (sleepers_ > wakeups_) {
      wakeups_++;
      cv_.notify_one();
      return;
    }
    // Every thread is busy. At the cap the task waits for the first one that finishes, which
    // looks at the queue before it sleeps again.
    if (threads_ >= max_) return;
    threads_++;
    try {
      std::thread([this] { work(); }).detach();
    } catch (const std::system_error&) {
      // No thread to be had: the task stays queued for a thread that finishes its work.
      threads_--;
    }
  }

 private:
  void work() {
    t_runtime_thread = true;
    t_blocking_thread = blocking_;
    pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
    std::unique_lock lock(mu_);
    while (true) {
      if (!queue_.empty()) {
        auto task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        run_guarded(task);
        task = Task{};  // its captures go before the lock is taken again
        lock.lock();
        continue;
      }
      sleepers_++;
      bool woken;
      if (threads_ > resident_) {
        woken = cv_.wait_for(lock, kSpareThreadLinger, [&] { return wakeups_ > 0; });
      } else {
        cv_.wait(lock, [&] { return wakeups_ > 0; });
        woken = true;
      }
      sleepers_--;
      if (woken) {
        // A promised wake-up. Another thread may have taken the task in the meantime; then this
        // one simply finds the queue empty and sleeps again.
        wakeups_--;
        continue;
      }
      // Unclaimed through the whole linger: a spare thread ends. The queue is empty here, since
      // any post in between would have claimed this sleeper.
      threads_--;
      return;
    }
  }

  const std::string name_;
  const unsigned resident_, max_;
  const bool blocking_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Task> queue_;
  unsigned threads_ = 0, sleepers_ = 0, wakeups_ = 0;
};

// Both pools grow on demand up to a generous cap: a task that waits on another task of its pool
// (or on a lock a queued task holds) must not take the last thread away from it.
constexpr unsigned kMaxThreads = 512;

Pool& workers() {
  static Pool* p = new Pool("vl-worker", std::max(2u, std::thread::hardware_concurrency()), kMaxThreads, false);
  return *p;
}

Pool& blocking() {
  static Pool* p = new Pool("vl-blocking", 0, kMaxThreads, true);
  return *p;
}

}  // namespace

void spawn(std::string name, std::function<void()> task, TaskFailed failed) {
  workers().post(Task{std::move(name), std::move(task), std::move(failed)});
}
void spawn_blocking(std::string name, std::function<void()> task, TaskFailed failed) {
  blocking().post(Task{std::move(name), std::move(task), std::move(failed)});
}
bool on_runtime_thread() { return t_runtime_thread; }
bool on_blocking_thread() { return t_blocking_thread; }

}  // namespace vellora_launcher::shell
