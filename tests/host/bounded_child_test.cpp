// The bounded run of a program under test: its output ends with the program even when something
// it started still holds the pipe, and a program that does not end in time fails the test with
// the stacks of its threads.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>

#include "support/bounded_child.hpp"

using vellora_test::BoundedChild;
using namespace std::chrono_literals;

TEST(host_BoundedChild, TheOutputEndsWithTheProgramThoughWhatItStartedHoldsThePipe) {
  // The shell ends at once; the sleep it leaves behind keeps the pipe open for ten minutes, as a
  // web process that outlives its launcher does.
  auto started = std::chrono::steady_clock::now();
  BoundedChild child({"/bin/sh", "-c", "echo first; sleep 600 & echo second; exit 3"});
  EXPECT_EQ(child.lines(), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(child.wait(), 3);
  EXPECT_FALSE(child.stalled());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s) << "the output was read until the sleep ended";
}

TEST(host_BoundedChild, AProgramThatDoesNotEndFailsWithTheStacksOfItsThreads) {
  std::unique_ptr<BoundedChild> child;
  EXPECT_NONFATAL_FAILURE(
      {
        child = std::make_unique<BoundedChild>(std::vector<std::string>{"/bin/sleep", "600"},
                                               std::vector<std::string>{}, BoundedChild::Output::Pipe, 1s);
        EXPECT_TRUE(child->lines().empty());
      },
      "Thread 1");
  EXPECT_TRUE(child->stalled());
  EXPECT_EQ(child->wait(), -1);
}
