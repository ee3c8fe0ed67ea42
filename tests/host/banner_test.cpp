// The start-up banner, line by line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "host/setup.hpp"

using namespace vellora_launcher;

namespace {
// Builds the expected banner as a list of lines for each mix of known and unknown name and
// version, and compares it with what banner_lines returns. The clock makes one line unpredictable,
// so that line is matched by pattern and then swapped for a placeholder. The later tests check the
// parts that depend on the machine: the time stamp, the executable path and the git version.
const std::string kEquals(85, '=');
const std::string kStamp = R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\])";
}  // namespace

TEST(host_Banner, HasItsLinesExactlyWithAndWithoutNameAndVersion) {
  struct Case {
    std::optional<std::string> name, version;
    std::string shown;
    std::vector<std::string> middle;
  };
  const Case cases[] = {
      {"Vellora", "2.1.10", "Vellora", {"App name:\tVellora", "App version:\t2.1.10"}},
      {std::nullopt, "2.1.10", "<unknown>", {"App version:\t2.1.10"}},
      {"Vellora", std::nullopt, "Vellora", {"App name:\tVellora"}},
      {std::nullopt, std::nullopt, "<unknown>", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown + " " + c.version.value_or("-"));
    auto lines = banner_lines(c.name, c.version, "Current exe path: /opt/Vellora/Vellora");
    std::vector<std::string> want = {"", kEquals, "<stamp>", kEquals, "Current exe path: /opt/Vellora/Vellora"};
    want.insert(want.end(), c.middle.begin(), c.middle.end());
    want.push_back("GIT_VERSION:\t" + std::string(kGitVersion));
    want.push_back("RELEASE_MODE:\ttrue");
    want.push_back(kEquals);
    want.push_back("Starting App...");
    // A wrong count ends the test here, before lines[2] is indexed.
    ASSERT_EQ(lines.size(), want.size());
    // The replacement puts a backslash before each angle bracket, so <unknown> enters the pattern
    // as \<unknown\> and is matched literally.
    EXPECT_TRUE(std::regex_match(lines[2], std::regex("=          LOG Started - " +
                                                      std::regex_replace(c.shown, std::regex(R"([<>])"), R"(\$&)") +
                                                      " @ " + kStamp + "           =")))
        << lines[2];
    lines[2] = "<stamp>";
    EXPECT_EQ(lines, want);
  }
}

TEST(host_Banner, TimeStampAndExecutablePath) {
  EXPECT_TRUE(std::regex_match(banner_timestamp(), std::regex(kStamp))) << banner_timestamp();
  // Local time: a zone three hours east of UTC moves the clock hour by three.
  setenv("TZ", "UTC0", 1);
  // The C library rereads TZ here; each change of the variable is followed by this call.
  tzset();
  auto utc = banner_timestamp();
  // POSIX zone strings count hours west of UTC, so the minus sign puts this zone three hours east.
  setenv("TZ", "XYZ-3", 1);
  tzset();
  auto east = banner_timestamp();
  // The stamp opens with a bracket, which puts the hour at offset 12 and the minute at 15.
  int h_utc = std::stoi(utc.substr(12, 2)), h_east = std::stoi(east.substr(12, 2));
  // Two readings around a full hour may straddle it; the minute tells.
  if (utc.substr(15, 2) != "59") {
    // The remainder handles midnight: 22 in UTC gives 25 % 24 = 1.
    EXPECT_EQ(h_east, (h_utc + 3) % 24) << utc << " " << east;
  }
  unsetenv("TZ");
  tzset();
  auto exe = exe_path_line();
  EXPECT_EQ(exe.rfind("Current exe path: /", 0), 0u) << exe;
  EXPECT_NE(exe.find("host_banner_test"), std::string::npos) << exe;
}

TEST(host_Banner, GitVersionDescribesTheSourceTree) {
  std::string v(kGitVersion);
  const std::string git = std::string("git -C '") + VELLORA_SOURCE_DIR + "' ";
  if (std::system((git + "rev-parse --show-toplevel > /dev/null 2>&1").c_str()) != 0) {
    EXPECT_EQ(v, "2.1.10-unknown") << "outside a checkout the text says so";
    return;
  }
  // "<tag>-<n>-g<hash>", "<tag>" or "<hash>", each perhaps with "-dirty": whatever names the
  // commit must be one of this repository's.
  std::string name = v;
  // The suffix goes first because the hash pattern is anchored at the end: v1-3-gabc1234-dirty
  // becomes v1-3-gabc1234, then abc1234.
  if (name.ends_with("-dirty")) name.resize(name.size() - 6);
  std::smatch m;
  if (std::regex_search(name, m, std::regex("-g([0-9a-f]{4,})$"))) name = m[1];
  // The ^{commit} part makes git follow an annotated tag to its commit, so tags and hashes pass
  // the same check.
  EXPECT_EQ(std::system((git + "cat-file -e '" + name + "^{commit}' 2> /dev/null").c_str()), 0)
      << "GIT_VERSION " << v << " names no commit of the source tree";
}
