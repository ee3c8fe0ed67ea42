/*
 * Checks where the data root and its log folder lie for given environment variables, with one set
 * of tests for Windows and one for other systems, and then the check for valid UTF-8. Tests change
 * the real process environment through EnvVar guards, which put the old values back when they go
 * out of scope, so one case does not leak into the next. Off Windows the tests trace a chain of
 * fallbacks: ProgramData, then XDG_DATA_HOME, then HOME, then the home folder in the account's
 * record.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <optional>
#include <string>

#include "common/utf8_path.hpp"
#include "paths/paths.hpp"

using namespace vellora_launcher;

namespace {
// Sets or clears one environment variable for the life of the object.
class EnvVar {
 public:
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied before the variable is changed, since the pointer from getenv may
    // not outlive setenv. A variable that was not set leaves old_ empty, so the destructor unsets
    // it again instead of leaving it as empty text.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }
  ~EnvVar() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the guard; the tests pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};
}  // namespace

struct PathCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  // No value means the variable is unset, which is not the same as empty: off Windows, empty text
  // gives the relative "Vellora", while unset goes to the fallback.
  std::optional<std::string> program_data;
  std::string data_root;
  std::string log_dir;
};

class DataRoot : public ::testing::TestWithParam<PathCase> {};

#ifdef _WIN32
TEST_P(DataRoot, FollowsProgramData) {
  EnvVar pd("ProgramData", GetParam().program_data);
  EXPECT_EQ(vellora::path_to_utf8(data_root()), GetParam().data_root);
  EXPECT_EQ(vellora::path_to_utf8(log_dir()), GetParam().log_dir);
}

// Windows reads ProgramData in UTF-16, so a folder outside the ANSI code page is kept; unset, the
// data root is the fixed C:\ProgramData.
INSTANTIATE_TEST_SUITE_P(
    Cases, DataRoot,
    ::testing::Values(
        PathCase{"set", std::string("D:\\Data"), "D:\\Data\\Vellora", "D:\\Data\\Vellora\\logs"},
        PathCase{"trailing_separator", std::string("D:\\Data\\"), "D:\\Data\\Vellora", "D:\\Data\\Vellora\\logs"},
        PathCase{"not_ascii", std::string("C:\\D\xc3\xa4t\xc3\xa4 \xe5\x90\x8d"), "C:\\D\xc3\xa4t\xc3\xa4 \xe5\x90\x8d\\Vellora",
                 "C:\\D\xc3\xa4t\xc3\xa4 \xe5\x90\x8d\\Vellora\\logs"},
        PathCase{"unset_falls_back", std::nullopt, "C:\\ProgramData\\Vellora", "C:\\ProgramData\\Vellora\\logs"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DataRoot, NotValidTextFallsBack) {
  EnvVar pd("ProgramData", std::nullopt);
  // Set through the wide call because EnvVar takes narrow text. The guard above comes first, so it
  // has saved the real value and restores it afterwards.
  ASSERT_EQ(::_wputenv_s(L"ProgramData", L"C:\\\xd800"), 0);  // a lone surrogate
  EXPECT_EQ(vellora::path_to_utf8(data_root()), "C:\\ProgramData\\Vellora");
}

TEST(DataRoot, RecomputedOnEveryCall) {
  EnvVar pd("ProgramData", std::string("C:\\a"));
  EXPECT_EQ(vellora::path_to_utf8(data_root()), "C:\\a\\Vellora");
  // Set directly, without a second guard: pd already holds the value from before the test and
  // restores that one.
  setenv("ProgramData", "C:\\b", 1);
  EXPECT_EQ(vellora::path_to_utf8(data_root()), "C:\\b\\Vellora");
}

#else
TEST_P(DataRoot, FollowsProgramData) {
  // Fixed so that the rows which fall back have a known answer whatever the account running the
  // tests has set.
  EnvVar xdg("XDG_DATA_HOME", std::string("/home/u/.data"));
  EnvVar pd("ProgramData", GetParam().program_data);
  EXPECT_EQ(data_root().string(), GetParam().data_root);
  EXPECT_EQ(log_dir().string(), GetParam().log_dir);
}

// A trailing separator must not be doubled: "/srv/data/" gives "/srv/data/Vellora". A value that
// is not UTF-8 is passed over as a whole, as if unset.
INSTANTIATE_TEST_SUITE_P(
    Cases, DataRoot,
    ::testing::Values(
        PathCase{"set", std::string("/srv/data"), "/srv/data/Vellora", "/srv/data/Vellora/logs"},
        PathCase{"trailing_separator", std::string("/srv/data/"), "/srv/data/Vellora", "/srv/data/Vellora/logs"},
        PathCase{"empty_is_relative", std::string(""), "Vellora", "Vellora/logs"},
        PathCase{"unset_falls_back", std::nullopt, "/home/u/.data/Vellora", "/home/u/.data/Vellora/logs"},
        PathCase{"not_utf8_falls_back", std::string("/srv/\xff\xfe"), "/home/u/.data/Vellora",
                 "/home/u/.data/Vellora/logs"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DataRoot, FallbackWithoutXdgUsesHome) {
  EnvVar xdg("XDG_DATA_HOME", std::nullopt);
  EnvVar home("HOME", std::string("/home/u"));
  EnvVar pd("ProgramData", std::nullopt);
  EXPECT_EQ(data_root().string(), "/home/u/.local/share/Vellora");
}

// Without HOME the data root is still in this account's own home, as the system records it: the
// shared /tmp would let any account make the folder first, or plant applications in it.
TEST(DataRoot, FallbackWithoutHomeUsesTheAccountsHome) {
  EnvVar xdg("XDG_DATA_HOME", std::nullopt);
  EnvVar pd("ProgramData", std::nullopt);
  const passwd* account = ::getpwuid(::getuid());
  ASSERT_NE(account, nullptr);
  ASSERT_NE(account->pw_dir, nullptr);
  // Copied into a string before data_root() runs, because a later account lookup may overwrite the
  // record that getpwuid points to.
  const std::string expected = std::string(account->pw_dir) + "/.local/share/Vellora";
  for (const std::optional<std::string>& home : {std::optional<std::string>(), std::optional<std::string>("")}) {
    SCOPED_TRACE(home ? "HOME empty" : "HOME unset");
    // Made anew in each pass, so HOME is back to its real value before the next case is set.
    EnvVar h("HOME", home);
    EXPECT_EQ(data_root().string(), expected);
  }
}

TEST(DataRoot, RecomputedOnEveryCall) {
  EnvVar pd("ProgramData", std::string("/a"));
  EXPECT_EQ(data_root().string(), "/a/Vellora");
  setenv("ProgramData", "/b", 1);
  EXPECT_EQ(data_root().string(), "/b/Vellora");
}

#endif

TEST(Utf8, RejectsMalformedSequences) {
  EXPECT_TRUE(is_valid_utf8("plain"));
  EXPECT_TRUE(is_valid_utf8("D\xc3\xa9j\xc3\xa0 \xf0\x9f\x99\x82"));
  // C0 AF would decode to 2F, which fits in one byte; ED A0 80 would decode to D800, a surrogate;
  // E2 calls for two more bytes and only one follows.
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));          // overlong "/"
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xe2\x82"));          // cut short
}
