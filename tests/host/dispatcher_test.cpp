// The dispatcher's name matching and argument decoding, as one table of calls and their replies.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <optional>

#include "host/dispatcher.hpp"
#include "host/git_version.hpp"
#include "probe_util.hpp"
#include "test_app.hpp"

using namespace vellora_launcher;
using json = nlohmann::ordered_json;
using vellora_test::TempDir;
namespace fs = std::filesystem;

namespace {

// Sends commands through dispatch_command as a page would and checks the reply or the exact
// failure text. The helper call packs name, arguments and window label into a CommandCall, waits
// for the reply and flattens it into an Answer. If the name is not taken, the other fields keep
// their defaults, so tests look at taken first where that matters. The fixture points ProgramData
// at a temporary folder, which lets tests place and look for files the commands use.
struct Answer {
  bool taken = false;
  bool ok = false;
  json value;
  std::string error;
};

// Blocks until the command has replied, so a command that is taken but never replies hangs the
// test. The default label stands for an ordinary window; an empty one plays a caller without a
// window.
Answer call(shell::AppHandle& app, const std::string& name, json args, bool bytes = false,
            std::string window = "main") {
  // A promise can only be moved, so it is shared: the reply callback stays copyable and keeps the
  // promise alive for as long as a task holds it.
  auto done = std::make_shared<std::promise<vellora::Result<json>>>();
  auto future = done->get_future();
  shell::CommandCall c;
  c.name = name;
  c.args = std::move(args);
  c.bytes_payload = bytes;
  c.window_label = std::move(window);
  // Only the address is passed on, so the app has to outlive the command; the fixture owns it for
  // the whole test.
  c.app = &app;
  // A promise takes one value, so a second reply to the same call would throw.
  c.reply = [done](vellora::Result<json> r) { done->set_value(std::move(r)); };
  Answer a;
  a.taken = dispatch_command(c);
  // Waiting for a name that was not taken would never end, because the promise is still held here
  // and nobody would fill it.
  if (!a.taken) return a;
  auto r = future.get();  // asynchronous arms answer from their task
  a.ok = r.ok();
  if (r.ok()) a.value = r.value();
  else a.error = r.error();
  return a;
}

class host_Dispatcher : public ::testing::Test {
 protected:
  // Runs after the members are built, so the folder exists by now, but the app was constructed
  // before the variable was set.
  void SetUp() override { setenv("ProgramData", dir.path.c_str(), 1); }
  TempDir dir;
  vellora_test::TestApp app;
};

// A loopback port nobody listens on.
const std::string kNoServer = "http://127.0.0.1:9/app.zip";
// Shared by the failures for plain text and for a map key, which both end in the same list of
// levels.
const std::string kVariants = "expected one of `Trace`, `Debug`, `Info`, `Warn`, `Error`";

}  // namespace

TEST_F(host_Dispatcher, DecodesArgumentsAsTheTableSays) {
  struct Case {
    std::string name;
    json args;
    bool bytes;
    // An empty optional means no success is expected, whereas json(nullptr) means success with a
    // null reply, as greet gives.
    std::optional<json> ok;     // the reply on success
    std::string error;          // else the failure text; both empty: not a command
  };
  // Rows also pin the order of checks. With accessToken missing and expiryTime at -1, the reply
  // names accessToken, so the first bad argument wins. The current version ".." is refused with
  // its own message instead of the download failure, so it is looked at before the fetch.
  const Case cases[] = {
      // names match exactly
      {"Greet", {{"name", "x"}}, false, {}, ""},
      {"GREET", {{"name", "x"}}, false, {}, ""},
      {"greet ", {{"name", "x"}}, false, {}, ""},
      {"greet", {{"name", "x"}}, false, json(nullptr), ""},
      // required keys, null, bytes, arguments that are not an object, extra keys
      {"greet", json::object(), false, {}, "invalid args `name` for command `greet`: command greet missing required key name"},
      {"greet", {{"name", nullptr}}, false, {}, "invalid args `name` for command `greet`: invalid type: null, expected a string"},
      {"greet", json::array({"x"}), false, {}, "invalid args `name` for command `greet`: command greet missing required key name"},
      {"greet", nullptr, true, {},
       "invalid args `name` for command `greet`: command greet expected a value for key name but the IPC call used a "
       "bytes payload"},
      {"greet", {{"name", "x"}, {"other", 1}}, false, json(nullptr), ""},
      {"gitversion", {{"whatever", true}}, false, json(std::string(kGitVersion)), ""},
      // the level's wire forms
      {"frontend_log", {{"level", "info"}, {"message", "m"}}, false, {},
       "invalid args `level` for command `frontend_log`: unknown variant `info`, " + kVariants},
      {"frontend_log", {{"level", {{"Warn", nullptr}}}, {"message", "page said"}}, false, json(nullptr), ""},
      {"frontend_log", {{"level", "Debug"}, {"message", "m"}}, false, json(nullptr), ""},
      {"frontend_log", {{"level", {{"Warn", 1}}}, {"message", "m"}}, false, {},
       "invalid args `level` for command `frontend_log`: invalid type: integer `1`, expected null"},
      {"frontend_log", {{"level", {{"Warn", nullptr}, {"Error", nullptr}}}, {"message", "m"}}, false, {},
       "invalid args `level` for command `frontend_log`: invalid type: map, expected map with a single key"},
      {"frontend_log", {{"level", {{"Loud", nullptr}}}, {"message", "m"}}, false, {},
       "invalid args `level` for command `frontend_log`: unknown variant `Loud`, " + kVariants},
      {"frontend_log", {{"level", 3}, {"message", "m"}}, false, {},
       "invalid args `level` for command `frontend_log`: invalid type: integer `3`, expected string or map"},
      {"frontend_log", {{"level", "Warn"}, {"message", 5}}, false, {},
       "invalid args `message` for command `frontend_log`: invalid type: integer `5`, expected a string"},
      // unsigned and signed integers
      {"update_config_credentials", {{"accessToken", "a"}, {"idToken", "b"}, {"expiryTime", -1}, {"authtimeout", 0}},
       false, {}, "invalid args `expiryTime` for command `update_config_credentials`: invalid value: integer `-1`, expected u64"},
      {"update_config_credentials", {{"accessToken", "a"}, {"idToken", "b"}, {"expiryTime", 1.5}, {"authtimeout", 0}},
       false, {},
       "invalid args `expiryTime` for command `update_config_credentials`: invalid type: floating point `1.5`, expected u64"},
      {"update_config_credentials", {{"accessToken", "a"}, {"idToken", "b"}, {"expiryTime", 1}, {"authtimeout", 2.5}},
       false, {},
       "invalid args `authtimeout` for command `update_config_credentials`: invalid type: floating point `2.5`, expected i64"},
      {"update_config_credentials", {{"idToken", "b"}, {"expiryTime", -1}}, false, {},
       "invalid args `accessToken` for command `update_config_credentials`: command update_config_credentials missing "
       "required key accessToken"},
      // optional text: absent and null give no value (the body then goes on to the download);
      // a value reaches the body, which refuses this one
      {"install_app", {{"url", kNoServer}, {"appName", "Kestril"}, {"newVersion", "1.0.0"}}, false, {},
       "Failed to GET from '" + kNoServer + "'"},
      {"install_app", {{"url", kNoServer}, {"appName", "Kestril"}, {"newVersion", "1.0.0"}, {"currentVersion", nullptr}},
       false, {}, "Failed to GET from '" + kNoServer + "'"},
      {"install_app", {{"url", kNoServer}, {"appName", "Kestril"}, {"newVersion", "1.0.0"}, {"currentVersion", ".."}},
       false, {}, "Invalid current version: \"..\""},
      {"install_app", {{"url", kNoServer}, {"appName", "Kestril"}}, false, {},
       "invalid args `newVersion` for command `install_app`: command install_app missing required key newVersion"},
      {"launch_program", {{"path", "/bin/true"}, {"args", json::array({"a", 1})}}, false, {},
       "invalid args `args` for command `launch_program`: invalid type: integer `1`, expected a string"},
      // the marker test answers here
      {"has_migrated_brackwold", json::object(), false, json(false), ""},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message, since all rows share the same checks below.
    SCOPED_TRACE(c.name + " " + c.args.dump());
    auto a = call(app, c.name, c.args, c.bytes);
    if (!c.ok && c.error.empty()) {
      EXPECT_FALSE(a.taken) << "not a command name";
      continue;
    }
    // Stops the whole table, not just this row, if a listed command is not recognised.
    ASSERT_TRUE(a.taken);
    if (c.ok) {
      EXPECT_TRUE(a.ok) << a.error;
      EXPECT_EQ(a.value, *c.ok);
    } else {
      EXPECT_FALSE(a.ok);
      EXPECT_EQ(a.error, c.error);
    }
  }
  // Looked at once after the loop, so a config file written by any row would show up here.
  EXPECT_FALSE(fs::exists(dir.path / "Vellora" / "config.json")) << "an argument failure never reaches the body";
}

// The arguments are complete and valid, so the empty window label alone causes the failure. The
// expected text differs from the download error of the table, which shows that the call ends
// before the fetch.
TEST_F(host_Dispatcher, InstallAppNeedsACallingWindow) {
  auto a = call(app, "install_app", {{"url", kNoServer}, {"appName", "Kestril"}, {"newVersion", "1.0.0"}}, false, "");
  ASSERT_TRUE(a.taken);
  EXPECT_EQ(a.error, "the calling web view is not the content of a window");
}

// Takes the same path through two states, first a folder and then an empty file, so the kind of
// entry decides and not its mere existence or content.
TEST_F(host_Dispatcher, HasMigratedCountsOnlyAFileAsTheMarker) {
  auto marker = dir.path / "Vellora" / ".brackwold_migration_complete";
  // Also creates the parent folder Vellora, which stays after the remove below and which the file
  // needs, since opening a stream creates no folders.
  fs::create_directories(marker);
  EXPECT_EQ(call(app, "has_migrated_brackwold", json::object()).value, json(false)) << "a folder is no marker";
  fs::remove(marker);
  // Opening the stream creates the empty file, and the temporary closes it at the end of the
  // statement, before the command looks.
  std::ofstream(marker).flush();
  EXPECT_EQ(call(app, "has_migrated_brackwold", json::object()).value, json(true));
}
