// The async runtime under load: bursts of tasks that all block at once, tasks that wait for tasks
// they posted on the same pool, the configuration commands arriving together, and the event-loop
// thread never waiting for CONFIG_LOCK. Every wait here is bounded, so a hang fails the case
// instead of the run; tasks keep their state in shared pointers so a failed case leaves nothing
// behind that points into it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cmd/commands.hpp"
#include "cmd/config_reader.hpp"
#include "cmd/config_store.hpp"
#include "cmd/store_hooks.hpp"
#include "cmd/test_support.hpp"
#include "common/temp_dir.hpp"
#include "logging/log_output.hpp"
#include "host/dispatcher.hpp"
#include "shell/runtime.hpp"
#include "test_app.hpp"

using namespace vellora_launcher;
using namespace std::chrono_literals;

namespace {

// Generous bounds: only a hang should ever reach them, never a slow machine.
constexpr auto kBound = 90s;

struct PoolCase {
  const char* name;
  std::function<void(std::function<void()>)> post;
};

const std::vector<PoolCase>& pools() {
  static const std::vector<PoolCase> cases = {
      {"workers", [](std::function<void()> t) { shell::spawn("test task", std::move(t)); }},
      {"blocking", [](std::function<void()> t) { shell::spawn_blocking("test task", std::move(t)); }},
  };
  return cases;
}

// Counts arrivals and lets waiters see when a number has been reached.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0, finished = 0, saw_everyone = 0;

  bool wait_arrived(int n, std::chrono::seconds bound) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, bound, [&] { return arrived >= n; });
  }
  bool wait_finished(int n, std::chrono::seconds bound) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, bound, [&] { return finished >= n; });
  }
};

// Lets a pool go idle with a few sleeping threads, the state in which a burst used to strand tasks.
void warm_up(const PoolCase& pool) {
  auto gate = std::make_shared<Gate>();
  for (int i = 0; i < 4; i++)
    pool.post([gate] {
      std::lock_guard lock(gate->mu);
      gate->finished++;
      gate->cv.notify_all();
    });
  ASSERT_TRUE(gate->wait_finished(4, kBound));
}

}  // namespace

// Many more tasks than the machine has cores, each of which blocks until every one of them has
// started: they only finish if the pool gave each its own thread.
TEST(host_Runtime, ABurstOfBlockingTasksAllRunAtOnce) {
  const int n = static_cast<int>(std::max(8u, std::thread::hardware_concurrency()) * 6);
  for (const auto& pool : pools()) {
    SCOPED_TRACE(pool.name);
    warm_up(pool);
    auto gate = std::make_shared<Gate>();
    for (int i = 0; i < n; i++)
      pool.post([gate, n] {
        std::unique_lock lock(gate->mu);
        gate->arrived++;
        gate->cv.notify_all();
        if (gate->cv.wait_for(lock, kBound, [&] { return gate->arrived >= n; })) gate->saw_everyone++;
        gate->finished++;
        gate->cv.notify_all();
      });
    EXPECT_TRUE(gate->wait_arrived(n, kBound)) << "only " << gate->arrived << " of " << n << " tasks started";
    ASSERT_TRUE(gate->wait_finished(n, kBound * 2));
    EXPECT_EQ(gate->saw_everyone, n);
  }
}

// Tasks that post a task on their own pool and wait for it, two levels deep, with every outer
// task waiting at the same time.
TEST(host_Runtime, NestedPostsOnTheSamePoolComplete) {
  const int n = static_cast<int>(std::max(8u, std::thread::hardware_concurrency()) * 4);
  for (const auto& pool : pools()) {
    SCOPED_TRACE(pool.name);
    warm_up(pool);
    auto gate = std::make_shared<Gate>();
    auto inner_done = std::make_shared<std::atomic<int>>(0);
    auto post = pool.post;
    for (int i = 0; i < n; i++)
      pool.post([gate, inner_done, post, n] {
        {
          // Every outer task is running before any of them posts: the pool is as busy as it gets.
          std::unique_lock lock(gate->mu);
          gate->arrived++;
          gate->cv.notify_all();
          gate->cv.wait_for(lock, kBound, [&] { return gate->arrived >= n; });
        }
        auto middle = std::make_shared<std::promise<void>>();
        auto middle_done = middle->get_future();
        post([inner_done, post, middle] {
          auto inner = std::make_shared<std::promise<void>>();
          auto inner_future = inner->get_future();
          post([inner_done, inner] {
            inner_done->fetch_add(1);
            inner->set_value();
          });
          if (inner_future.wait_for(kBound) == std::future_status::ready) middle->set_value();
        });
        bool ok = middle_done.wait_for(kBound) == std::future_status::ready;
        std::lock_guard lock(gate->mu);
        if (ok) gate->saw_everyone++;
        gate->finished++;
        gate->cv.notify_all();
      });
    ASSERT_TRUE(gate->wait_finished(n, kBound * 3));
    EXPECT_EQ(gate->saw_everyone, n);
    EXPECT_EQ(inner_done->load(), n);
  }
}

TEST(host_Runtime, OnlyPoolThreadsSayTheyAreOnThePool) {
  EXPECT_FALSE(shell::on_runtime_thread());
  EXPECT_FALSE(shell::on_blocking_thread());
  for (const auto& pool : pools()) {
    SCOPED_TRACE(pool.name);
    auto where = std::make_shared<std::promise<std::pair<bool, bool>>>();
    auto got = where->get_future();
    pool.post([where] { where->set_value({shell::on_runtime_thread(), shell::on_blocking_thread()}); });
    ASSERT_EQ(got.wait_for(kBound), std::future_status::ready);
    auto [runtime, blocking] = got.get();
    EXPECT_TRUE(runtime);
    EXPECT_EQ(blocking, std::string(pool.name) == "blocking");
  }
}

namespace {

struct Replies {
  std::mutex mu;
  std::condition_variable cv;
  int answered = 0;
  std::vector<std::string> failures;
};

// The page's call of write_default_config from the main window; its reply goes to `reply`.
shell::CommandCall write_default_config_call(shell::AppHandle& app,
                                             std::shared_ptr<std::promise<vellora::Result<nlohmann::ordered_json>>> reply) {
  shell::CommandCall c;
  c.name = "write_default_config";
  c.args = nlohmann::ordered_json::object();
  c.window_label = "main";
  c.app = &app;
  c.reply = [reply](vellora::Result<nlohmann::ordered_json> r) { reply->set_value(std::move(r)); };
  return c;
}

void answer(const std::shared_ptr<Replies>& r, const std::string& what, const vellora::Result<nlohmann::ordered_json>& got) {
  std::lock_guard lock(r->mu);
  r->answered++;
  if (!got) r->failures.push_back(what + ": " + got.error());
  r->cv.notify_all();
}

}  // namespace

// The configuration commands of a page that starts up while installs record themselves: reads,
// credential updates and default writes all at once on the blocking pool, as the dispatcher runs
// them. Each takes CONFIG_LOCK and reads under it; every one answers.
TEST(host_Runtime, ConfigurationCommandsArrivingTogetherAllAnswer) {
  vl_test::TempProgramData pd;
  ASSERT_TRUE(cmd::write_default_config().ok());
  // The page's earlier calls have left a few threads asleep, as in a running launcher.
  for (const auto& pool : pools()) warm_up(pool);
  auto replies = std::make_shared<Replies>();
  const int rounds = 16;
  for (int i = 0; i < rounds; i++) {
    shell::spawn_blocking("read_config", [replies] { answer(replies, "read_config", cmd::read_config_command()); });
    shell::spawn_blocking("update_config_credentials", [replies, i] {
      answer(replies, "update_config_credentials",
             cmd::update_config_credentials("a" + std::to_string(i), "i" + std::to_string(i), static_cast<std::uint64_t>(i), i));
    });
    if (i % 4 == 0)
      shell::spawn_blocking("write_default_config",
                            [replies] { answer(replies, "write_default_config", cmd::write_default_config()); });
    shell::spawn("read_config", [replies] { answer(replies, "read_config (worker)", cmd::read_config_command()); });
  }
  const int expected = rounds * 3 + rounds / 4;
  std::unique_lock lock(replies->mu);
  ASSERT_TRUE(replies->cv.wait_for(lock, kBound, [&] { return replies->answered >= expected; }))
      << replies->answered << " of " << expected << " answered";
  EXPECT_TRUE(replies->failures.empty()) << replies->failures.front();
  auto c = cmd::parse_configuration(vl_test::read_file(pd.config()));
  EXPECT_TRUE(c.ok()) << c.error();
}

// write_default_config waits for CONFIG_LOCK; the thread that delivers the call (the event loop,
// which draws every window) must not be the one that waits.
TEST(host_Runtime, WriteDefaultConfigDoesNotHoldUpTheDeliveringThread) {
  vl_test::TempProgramData pd;
  vellora_test::TestApp app;
  auto reply = std::make_shared<std::promise<vellora::Result<nlohmann::ordered_json>>>();
  auto replied = reply->get_future();
  auto returned = std::make_shared<std::promise<void>>();
  auto dispatch_returned = returned->get_future();

  auto held = cmd::hold_config_lock();
  std::thread delivering([&app, reply, returned] {
    auto c = write_default_config_call(app, reply);
    EXPECT_TRUE(dispatch_command(c));
    returned->set_value();
  });
  EXPECT_EQ(dispatch_returned.wait_for(kBound), std::future_status::ready)
      << "the delivering thread waited for CONFIG_LOCK";
  EXPECT_EQ(replied.wait_for(0s), std::future_status::timeout) << "answered while the lock was held";
  held.release();
  ASSERT_EQ(replied.wait_for(kBound), std::future_status::ready);
  delivering.join();
  auto r = replied.get();
  EXPECT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(cmd::parse_configuration(vl_test::read_file(pd.config())).ok());
}

// An exception that escapes a task ends that task only: the process goes on, the failure is logged
// at Error with the task's name, and the task's failure handler answers whoever waits for it.
TEST(host_Runtime, ATaskThatThrowsIsLoggedAndAnsweredAndThePoolGoesOn) {
  vellora_test::TempDir logs;
  ASSERT_TRUE(logging::install(logs.path).ok());
  struct Thrower {
    const char* name;
    std::function<void()> run;
    std::string error;
  };
  const std::vector<Thrower> throwers = {
      {"standard exception", [] { throw std::out_of_range("stoul"); }, "standard exception failed: stoul"},
      {"something else", [] { throw 42; }, "something else failed: an exception of unknown type"},
  };
  for (const auto& pool : {shell::spawn, shell::spawn_blocking}) {
    for (const auto& t : throwers) {
      auto failed = std::make_shared<std::promise<std::string>>();
      auto got = failed->get_future();
      pool(t.name, t.run, [failed](const std::string& e) { failed->set_value(e); });
      ASSERT_EQ(got.wait_for(kBound), std::future_status::ready) << t.name;
      EXPECT_EQ(got.get(), t.error);
      // The pool still runs tasks; a throwing task without a handler only leaves its log line.
      pool("silent thrower", [] { throw std::runtime_error("nobody waits"); }, nullptr);
      auto ran = std::make_shared<std::promise<void>>();
      auto next = ran->get_future();
      pool("next task", [ran] { ran->set_value(); }, nullptr);
      ASSERT_EQ(next.wait_for(kBound), std::future_status::ready) << t.name;
    }
  }

  // A command whose body throws (here its config write, through the writer's test hook) is
  // answered with the failure, and CONFIG_LOCK is free again afterwards.
  vl_test::TempProgramData pd;
  vellora_test::TestApp app;
  cmd::store_hooks::before_rename = [] { throw std::runtime_error("the disk went away"); };
  auto reply = std::make_shared<std::promise<vellora::Result<nlohmann::ordered_json>>>();
  auto replied = reply->get_future();
  auto c = write_default_config_call(app, reply);
  EXPECT_TRUE(dispatch_command(c));
  const bool answered = replied.wait_for(kBound) == std::future_status::ready;
  cmd::store_hooks::before_rename = nullptr;
  ASSERT_TRUE(answered);
  auto r = replied.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "write_default_config failed: the disk went away");
  EXPECT_TRUE(cmd::write_default_config().ok());

  ASSERT_TRUE(logging::drain(kBound));
  const std::string log = vl_test::read_file(logs.path / "Vellora.log");
  for (const auto& line : {"The task standard exception failed: stoul", "The task silent thrower failed: nobody waits",
                           "The task write_default_config failed: the disk went away"}) {
    const auto at = log.find(line);
    ASSERT_NE(at, std::string::npos) << line << "\n" << log;
    const auto begin = log.rfind('\n', at);
    EXPECT_NE(log.substr(begin == std::string::npos ? 0 : begin, at - begin).find("ERROR"), std::string::npos)
        << log.substr(begin, at - begin + 60);
  }
}
