/*
 * Tests the logging facade from its parts up to the whole: first the threshold, the function label
 * and the repeat filter on their own, then a run that writes through all of them into a real log
 * file and compares its lines. The tests share the process environment, so those that set
 * LOG_LEVEL unset it again before they end. Time is passed in or faked, so no test has to sleep to
 * see an entry expire.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "delog/delog.hpp"
#include "logging/log_output.hpp"

using namespace vellora_launcher;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(LogThreshold, OnlyExactUpperCaseWordsCount) {
  struct Case {
    const char* value;
    delog::LogLevel want;
  } cases[] = {{nullptr, delog::LogLevel::Info}, {"", delog::LogLevel::Info},       {"info", delog::LogLevel::Info},
               {"Debug", delog::LogLevel::Info}, {" WARN", delog::LogLevel::Info},  {"TRACE", delog::LogLevel::Trace},
               {"DEBUG", delog::LogLevel::Debug}, {"WARN", delog::LogLevel::Warn},  {"ERROR", delog::LogLevel::Error},
               {"\xff", delog::LogLevel::Info}};
  for (const auto& c : cases) {
    // The threshold has to be read anew on each call, as the variable changes between cases. On
    // Windows the empty value removes the variable, so that case equals the unset one there.
    if (c.value) setenv("LOG_LEVEL", c.value, 1);
    else unsetenv("LOG_LEVEL");
    EXPECT_EQ(delog::log_threshold(), c.want) << (c.value ? c.value : "(unset)");
  }
  unsetenv("LOG_LEVEL");
}

// Trailing closure pieces go first, however many there are, then the text after the last "::" is
// kept. "a::b::" has nothing after it, which leaves the bare "()".
TEST(FunctionLabel, LastPieceWithoutClosures) {
  std::pair<const char*, const char*> cases[] = {
      {"vellora_launcher::cmd::read_config::{{closure}}", "[read_config()]"},
      {"vellora_launcher::cmd::write_default_config", "[write_default_config()]"},
      {"a::b::{{closure}}::{{closure}}", "[b()]"},
      {"plain", "[plain()]"},
      {"a::b::", "[()]"},
      {"", "[()]"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(delog::function_label(in), want) << in;
}

TEST(TtlCache, EntryTimeIsNotRefreshedByRepeats) {
  delog::TtlCache cache;
  auto t0 = delog::TtlCache::Clock::time_point{} + 1000s;
  auto key = [] { return delog::Key{delog::LogLevel::Info, "site|m"}; };
  std::vector<int> admitted;
  for (int s = 0; s <= 12; s++)
    if (cache.admit(key(), t0 + std::chrono::seconds(s))) admitted.push_back(s);
  // An entry keeps the time it was admitted: the one from 0 blocks 1 to 4 and expires at 5, the
  // next at 10. If repeats renewed it, only 0 would be admitted.
  EXPECT_EQ(admitted, (std::vector<int>{0, 5, 10}));

  delog::TtlCache c2;
  EXPECT_TRUE(c2.admit(key(), t0));
  EXPECT_FALSE(c2.admit(key(), t0 + 1s));
  EXPECT_FALSE(c2.admit(key(), t0 + 4900ms));
  EXPECT_TRUE(c2.admit(key(), t0 + 5s)) << "exactly five seconds old is purged";
  // A clock reading earlier than the entry counts as age zero.
  EXPECT_FALSE(c2.admit(key(), t0 + 4s));
  // Levels are part of the key.
  EXPECT_TRUE(c2.admit({delog::LogLevel::Warn, "site|m"}, t0 + 5s));
}

// The facade end to end, into a real log file: threshold, repeat filter with a fake clock, the cut
// call-site text and the `target` field.
TEST(Facade, WritesThroughThresholdAndRepeatFilter) {
  char tmpl[] = "/tmp/vl-delog-XXXXXX";
  fs::path dir = mkdtemp(tmpl);
  ASSERT_TRUE(logging::install(dir));

  auto now = delog::TtlCache::Clock::time_point{} + 5000s;
  delog::set_clock_for_tests([&] { return now; });
  unsetenv("LOG_LEVEL");

  auto repeat = [&](int seconds_tenths) {
    now = delog::TtlCache::Clock::time_point{} + 5000s + std::chrono::milliseconds(seconds_tenths * 100);
    delog::log(delog::LogLevel::Info, "repeated message");  // one call site for every repeat
  };
  // In tenths of a second: 0 is written, 1.0 s and 4.9 s are dropped as repeats, 5.0 s is written
  // again.
  for (int t : {0, 10, 49, 50}) repeat(t);

  now += 60s;
  delog::log(delog::LogLevel::Warn, "same text");
  delog::log(delog::LogLevel::Error, "same text");

  auto here = std::source_location::current();
  // The message begins with the text of the same location that is passed along, so that prefix is
  // cut and ": x" remains.
  delog::log(delog::LogLevel::Warn, delog::call_site_text(here) + ": x", here);

  setenv("LOG_LEVEL", "ERROR", 1);
  delog::log(delog::LogLevel::Warn, "dropped by the threshold");
  setenv("LOG_LEVEL", "TRACE", 1);
  delog::log(delog::LogLevel::Debug, "passes the facade, not the logger");
  unsetenv("LOG_LEVEL");

  delog::log_frontend(delog::LogLevel::Info, "page says hi");
  // The clock has not moved since the line before, so this one is dropped as a repeat.
  delog::log_frontend(delog::LogLevel::Info, "page says hi");
  delog::log_frontend(delog::LogLevel::Debug, "page debug");

  // Pending lines must reach the file before it is read below.
  ASSERT_TRUE(logging::drain(10s));
  std::ifstream in(dir / "Vellora.log");
  std::vector<std::string> lines;
  // Only the first space ends the cut, so the padding that aligns " INFO" with "ERROR" stays.
  for (std::string l; std::getline(in, l);) lines.push_back(l.substr(l.find(' ') + 1));  // drop the time stamp
  in.close();
  // The logger keeps its file open for the rest of the process: Windows lets the folder go only
  // once the process has ended, so what stays is left to the temporary folder's cleaning.
  std::error_code ec;
  fs::remove_all(dir, ec);

  auto site = delog::call_site_text(here);
  std::vector<std::string> want = {
      " INFO vellora_launcher::delog: repeated message",
      " INFO vellora_launcher::delog: repeated message",
  };
  // Stops here if lines are missing, since the checks below index up to 5.
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[0], want[0]);
  EXPECT_EQ(lines[1], want[1]) << "the second line comes at 5.0 s";
  EXPECT_TRUE(lines[2].starts_with(" WARN vellora_launcher::delog: same text target=\"")) << lines[2];
  EXPECT_TRUE(lines[3].starts_with("ERROR vellora_launcher::delog: same text target=\"")) << lines[3];
  EXPECT_EQ(lines[4], " WARN vellora_launcher::delog: : x target=\"" + site + "\"");
  EXPECT_EQ(lines[5], " INFO vellora_launcher::delog: page says hi");
  // Two repeats, two of the same text, one cut and one from the page: a seventh line would mean a
  // dropped message got through.
  EXPECT_EQ(lines.size(), 6u);
}
