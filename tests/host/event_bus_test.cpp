// The native delivery rule of the shell's events: one delivery at a time, emits made during a
// delivery queued behind it; none of them waits.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "shell/event_bus.hpp"

using namespace vellora_launcher::shell;

TEST(host_EventBus, AnEmitInsideADeliveryComesAfterItOnTheSameThread) {
  EventBus bus;
  std::vector<std::string> seen;
  std::thread::id inner_thread;
  bus.listen("outer", "splash_window", [&](const Event&) {
    seen.push_back("outer begins");
    bus.deliver("inner", nullptr);
    seen.push_back("outer ends");
  });
  // Registered on another window: a broadcast reaches it all the same.
  bus.listen("inner", "main", [&](const Event& e) {
    seen.push_back("inner " + e.payload.dump());
    inner_thread = std::this_thread::get_id();
  });
  bus.deliver("outer", nullptr);
  EXPECT_EQ(seen, (std::vector<std::string>{"outer begins", "outer ends", "inner null"}));
  EXPECT_EQ(inner_thread, std::this_thread::get_id());
}

TEST(host_EventBus, AnEmitFromAnotherThreadDuringADeliveryNeverWaitsForIt) {
  EventBus bus;
  std::mutex mu;
  std::condition_variable cv;
  bool other_returned = false;
  std::vector<std::string> order;
  std::thread::id deliverer, second_ran_on, other_id;
  std::thread other;
  bus.listen("first", "main", [&](const Event&) {
    deliverer = std::this_thread::get_id();
    // Another thread emits while this delivery runs and holds on: its emit returns at once.
    other = std::thread([&] {
      other_id = std::this_thread::get_id();
      bus.deliver("second", {{"k", 1}});
      std::lock_guard lock(mu);
      other_returned = true;
      cv.notify_all();
    });
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return other_returned; });
    order.push_back("first ends");
  });
  std::promise<void> second_done;
  bus.listen("second", "splash_window", [&](const Event&) {
    second_ran_on = std::this_thread::get_id();
    {
      std::lock_guard lock(mu);
      order.push_back("second");
    }
    second_done.set_value();
  });
  bus.deliver("first", nullptr);
  other.join();
  second_done.get_future().wait();
  EXPECT_EQ(order, (std::vector<std::string>{"first ends", "second"})) << "delivered after the running delivery";
  // Neither the emitting thread nor the one that was delivering (it may hold its caller's locks):
  // a worker of the runtime carries the queued event.
  EXPECT_NE(second_ran_on, deliverer);
  EXPECT_NE(second_ran_on, other_id);
}

TEST(host_EventBus, TargetedDeliveriesAndTheNameRule) {
  EventBus bus;
  std::vector<std::string> seen;
  bus.listen("x", "main", [&](const Event&) { seen.push_back("main"); });
  bus.listen("x", "splash_window", [&](const Event&) { seen.push_back("splash"); });
  bus.deliver("x", nullptr, std::string("splash_window"));
  EXPECT_EQ(seen, std::vector<std::string>{"splash"});

  for (const char* ok : {"splash-ready", "vellora://resize", "a_b:c/d-1"}) EXPECT_TRUE(is_valid_event_name(ok)) << ok;
  for (const char* bad : {"", "has space", "dot.name", "ümlaut", "semi;colon"}) EXPECT_FALSE(is_valid_event_name(bad)) << bad;
}
