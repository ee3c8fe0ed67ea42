// The real program under a display: single instance with two real processes, and commands sent
// from real pages through the injected internals.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "host/git_version.hpp"
#include "probe_util.hpp"

using namespace vellora_test;
using vellora_launcher::kGitVersion;
using json = nlohmann::ordered_json;

namespace {

bool have_display() { return std::getenv("DISPLAY") != nullptr; }

// A copy of the probe whose standard output we read line by line, bounded: one that stalls fails
// the test with the stacks of it and its web processes and the tail of `log`.
struct Child : BoundedChild {
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& log)
      : BoundedChild(argv, env, Output::Pipe, kProgramBound, {log}) {}
  std::optional<std::string> line_starting(const std::string& prefix) {
    while (auto l = line())
      if (l->rfind(prefix, 0) == 0) return l;
    return std::nullopt;
  }
};

struct Env {
  TempDir dir;
  std::vector<std::string> vars() const {
    return {"NO_COLOR=1", "NO_AT_BRIDGE=1", "ProgramData=" + dir.path.string(), "XDG_DATA_HOME=" + (dir.path / "xdg-data").string(),
            "XDG_CACHE_HOME=" + (dir.path / "xdg-cache").string(), "PROGRAMFILES=" + (dir.path / "pf").string()};
  }
  fs::path log() const { return dir.path / "Vellora" / "logs" / "Vellora.log"; }
};

}  // namespace

TEST(host_SingleInstance, TheSecondCopyHandsOverAndEndsWithZero) {
  if (!have_display()) GTEST_SKIP() << "no display";
  Env env;
  Child first({APP_PROBE, "single"}, env.vars(), env.log());
  ASSERT_TRUE(first.line_starting("UP")) << "the first copy did not come up";

  const std::string tricky = R"(C:\Users\a "b")";
  // Without a mode word the probe adds nothing to the start-up: its arguments are all the guard reports.
  Child second({APP_PROBE, tricky, "plain"}, env.vars(), env.log());
  std::vector<std::string> second_out;
  while (auto l = second.line()) second_out.push_back(*l);
  EXPECT_EQ(second.wait(), 0);
  EXPECT_TRUE(second_out.empty()) << "the second copy set nothing up: " << second_out.front();

  auto single = first.line_starting("SINGLE ");
  ASSERT_TRUE(single);
  auto payload = json::parse(single->substr(7));
  EXPECT_EQ(payload["args"], json::array({tricky, "plain"})) << "unescaped in the event";
  EXPECT_EQ(payload["cwd"], fs::current_path().string());
  EXPECT_EQ(payload.begin().key(), "args");
  EXPECT_EQ(first.wait(), 0);

  auto log = read_log(env.log());
  int warns = 0, banners = 0;
  for (auto& l : log) {
    if (l.message == "Starting App...") banners++;
    if (l.level == "WARN" && l.target == "vellora_launcher" &&
        l.message ==
            "EVENT (single-instance): Only a single instance of this app is allowed. Closing detected new process. "
            "Vellora, [\"C:\\\\Users\\\\a \\\"b\\\"\", \"plain\"], " + fs::current_path().string())
      warns++;
  }
  EXPECT_EQ(warns, 1) << "the WARN line with the arguments escaped";
  EXPECT_EQ(banners, 1) << "only the first copy started";
}

TEST(host_SingleInstance, NoArgumentsShowAsEmptyBrackets) {
  if (!have_display()) GTEST_SKIP() << "no display";
  Env env;
  Child first({APP_PROBE, "single"}, env.vars(), env.log());
  ASSERT_TRUE(first.line_starting("UP"));
  Child second({APP_PROBE}, env.vars(), env.log());
  EXPECT_EQ(second.wait(), 0);
  auto single = first.line_starting("SINGLE ");
  ASSERT_TRUE(single);
  EXPECT_EQ(json::parse(single->substr(7))["args"], json::array());
  EXPECT_EQ(first.wait(), 0);
  auto log = read_log(env.log());
  bool found = false;
  for (auto& l : log) found |= l.message.find("Closing detected new process. Vellora, [], ") != std::string::npos;
  EXPECT_TRUE(found);

  // The banner of the real start-up opens the log: eleven INFO lines of vellora_launcher.
  ASSERT_GE(log.size(), 11u);
  const std::string equals(85, '=');
  std::vector<std::string> got;
  for (size_t i = 0; i < 11; i++) {
    EXPECT_EQ(log[i].level, "INFO");
    EXPECT_EQ(log[i].target, "vellora_launcher");
    got.push_back(log[i].message);
  }
  EXPECT_EQ(got[0], "");
  EXPECT_EQ(got[2].rfind("=          LOG Started - Vellora @ [", 0), 0u) << got[2];
  got[2] = "";
  std::vector<std::string> want = {"", equals, "", equals, "Current exe path: " + fs::canonical(APP_PROBE).string(),
                                   "App name:\tVellora", "App version:\t2.1.10", "GIT_VERSION:\t" + std::string(kGitVersion),
                                   "RELEASE_MODE:\ttrue", equals, "Starting App..."};
  EXPECT_EQ(got, want);
}

TEST(host_CommandChannel, APageGetsRepliesErrorsAndEvents) {
  if (!have_display()) GTEST_SKIP() << "no display";
  Env env;
  Child app({APP_PROBE, "page"}, env.vars(), env.log());
  std::map<std::string, json> results;
  std::vector<std::string> natives;
  while (auto l = app.line()) {
    if (l->rfind("RESULT ", 0) == 0) {
      auto rest = l->substr(7);
      auto sp = rest.find(' ');
      results[rest.substr(0, sp)] = json::parse(rest.substr(sp + 1));
    } else if (l->rfind("NATIVE ", 0) == 0) {
      natives.push_back(l->substr(7));
    }
  }
  EXPECT_EQ(app.wait(), 0);
  ASSERT_TRUE(results.count("main"));
  const json& m = results["main"];
  SCOPED_TRACE(m.dump(2));
  EXPECT_EQ(m["label"], "main");
  EXPECT_EQ(m["greet"], json({{"ok", nullptr}}));
  EXPECT_EQ(m["gitversion"], json({{"ok", std::string(kGitVersion)}}));
  EXPECT_EQ(m["unknown"], json({{"err", "Command no_such_command not found"}}));
  EXPECT_EQ(m["bad"], json({{"err", "invalid args `name` for command `greet`: command greet missing required key name"}}));
  EXPECT_EQ(m["refused"], json({{"err", "Command plugin:window|show not allowed by ACL"}}));
  // Only the whole name counts, a NUL and what follows it included; a lone surrogate is U+FFFD.
  EXPECT_EQ(m["nulName"], json({{"err", "Command greet\\u0000 trailing junk not found"}}));
  EXPECT_EQ(m["nulPlugin"], json({{"err", "Command plugin:app|version\\u0000x not found"}}));
  EXPECT_EQ(m["loneName"], json({{"err", "Command greet\uFFFD not found"}}));
  EXPECT_EQ(m["lone"], json({{"ok", nullptr}})) << "the arguments are kept";
  EXPECT_EQ(m["event"]["event"], "probe-event");
  EXPECT_EQ(m["event"]["payload"], json({{"n", 1}}));
  EXPECT_TRUE(m["event"]["id"].is_number());
  EXPECT_TRUE(m["badEvent"].contains("err"));
  EXPECT_EQ(natives, std::vector<std::string>{"probe-event {\"n\":1}"}) << "the page's emit reaches native listeners";

  std::vector<std::string> echoes;
  for (auto& l : read_log(env.log()))
    if (l.message.rfind("[FRONTEND] ECHO: ", 0) == 0) echoes.push_back(l.message.substr(17));
  EXPECT_EQ(echoes, (std::vector<std::string>{"from the page",
                                              "lone \uFFFD surrogate, pair \U0001F600, reversed \uFFFD\uFFFD, kept \\ud800"}));
}
