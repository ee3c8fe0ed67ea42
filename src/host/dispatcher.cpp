/*
 * Maps a command name sent by a page to its body, decodes the arguments by key and sends the
 * result back as the reply. dispatch_command compares the names in turn; a match hands the body to
 * run_sync, which answers before it returns, or to run_task, which moves the call to the blocking
 * pool and answers from there. Inside a body the args functions find their value through lookup,
 * and VL_ARG leaves at the first failure, so a decoding error takes the same way back as an error
 * of the command itself.
 */
#include "host/dispatcher.hpp"

#include <array>
#include <limits>
#include <string_view>

#include "host/handshake.hpp"
#include "logging/log_output.hpp"
#include "host/setup.hpp"
#include "shell/app_handle.hpp"
#include "shell/runtime.hpp"

#include "cmd/commands.hpp"
#include "migration/commands.hpp"

namespace vellora_launcher {

using json = nlohmann::ordered_json;
using shell::CommandCall;

namespace {

constexpr std::string_view kTarget = "vellora_launcher";

// How the JSON reader names a value it did not expect.
std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case json::value_t::number_float: return "floating point `" + v.dump() + "`";
    // The replace handler matters: with the default one, dump throws on a string that is not valid
    // UTF-8, and building the error text would itself fail.
    case json::value_t::string: return "string " + v.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_type(const json& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

vellora::Err arg_error(const CommandCall& call, const char* key, const std::string& message) {
  return vellora::Err("invalid args `" + std::string(key) + "` for command `" + call.name + "`: " + message);
}

// The value under `key`: nullptr when absent (or when the arguments are not an object); an error
// for a bytes payload.
vellora::Result<const json*> lookup(const CommandCall& call, const char* key) {
  if (call.bytes_payload)
    return arg_error(call, key,
                     "command " + call.name + " expected a value for key " + key + " but the IPC call used a bytes payload");
  // Arguments that are no object count as having no keys, so a required key is then reported as
  // missing and an optional one reads as absent.
  if (!call.args.is_object()) return static_cast<const json*>(nullptr);
  auto it = call.args.find(key);
  // The pointer leads into call.args, so it holds only while the call is neither changed nor
  // moved; the decoders copy the value out before they return.
  return it == call.args.end() ? nullptr : &*it;
}

// For greet without its name the full text becomes: invalid args `name` for command `greet`:
// command greet missing required key name.
vellora::Err missing(const CommandCall& call, const char* key) {
  return arg_error(call, key, "command " + call.name + " missing required key " + key);
}

}  // namespace

namespace args {

vellora::Result<std::string> text(const CommandCall& call, const char* key) {
  auto v = lookup(call, key);
  if (!v) return vellora::Err(v.error());
  // Two levels to check: a failed result is the bytes payload, a null pointer inside a good result
  // is the absent key.
  if (!*v) return missing(call, key);
  // A JSON null is present but no string, so it fails here with "invalid type: null, expected a
  // string" and not as a missing key.
  if (!(*v)->is_string()) return arg_error(call, key, invalid_type(**v, "a string"));
  return (*v)->get<std::string>();
}

vellora::Result<std::optional<std::string>> optional_text(const CommandCall& call, const char* key) {
  auto v = lookup(call, key);
  if (!v) return vellora::Err(v.error());
  // Absent and null both mean "no value"; an empty string stays a value of its own.
  if (!*v || (*v)->is_null()) return std::optional<std::string>();
  if (!(*v)->is_string()) return arg_error(call, key, invalid_type(**v, "a string"));
  return std::optional<std::string>((*v)->get<std::string>());
}

vellora::Result<std::vector<std::string>> text_list(const CommandCall& call, const char* key) {
  auto v = lookup(call, key);
  if (!v) return vellora::Err(v.error());
  if (!*v) return missing(call, key);
  if (!(*v)->is_array()) return arg_error(call, key, invalid_type(**v, "a sequence"));
  std::vector<std::string> out;
  for (const auto& item : **v) {
    // One wrong item fails the whole list, and the message describes that item, not the array. An
    // empty array passes and gives an empty list.
    if (!item.is_string()) return arg_error(call, key, invalid_type(item, "a string"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

vellora::Result<std::uint64_t> u64(const CommandCall& call, const char* key) {
  auto v = lookup(call, key);
  if (!v) return vellora::Err(v.error());
  if (!*v) return missing(call, key);
  const json& j = **v;
  // The unsigned test has to come first, since is_number_integer is true for unsigned numbers as
  // well. Values above the signed maximum are thus read without passing through int64.
  if (j.is_number_unsigned()) return j.get<std::uint64_t>();
  if (j.is_number_integer()) {
    if (j.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(j.get<std::int64_t>());
    // A negative number has the right type but the wrong range, hence "invalid value": -1 gives
    // "invalid value: integer `-1`, expected u64". A float such as 1.0 falls through to "invalid
    // type".
    return arg_error(call, key, "invalid value: " + describe(j) + ", expected u64");
  }
  return arg_error(call, key, invalid_type(j, "u64"));
}

vellora::Result<std::int64_t> i64(const CommandCall& call, const char* key) {
  auto v = lookup(call, key);
  if (!v) return vellora::Err(v.error());
  if (!*v) return missing(call, key);
  const json& j = **v;
  if (j.is_number_unsigned()) {
    // Compared as unsigned before the cast: 9223372036854775807 passes, while 9223372036854775808
    // is refused instead of turning negative.
    if (j.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return arg_error(call, key, "invalid value: " + describe(j) + ", expected i64");
    return static_cast<std::int64_t>(j.get<std::uint64_t>());
  }
  if (j.is_number_integer()) return j.get<std::int64_t>();
  return arg_error(call, key, invalid_type(j, "i64"));
}

// Takes a level in two spellings, the plain string "Info" or the single-key object {"Info": null};
// both resolve the name through the same lambda and so share its error text.
vellora::Result<delog::LogLevel> log_level(const CommandCall& call, const char* key) {
  auto v = lookup(call, key);
  if (!v) return vellora::Err(v.error());
  if (!*v) return missing(call, key);
  const json& j = **v;
  auto variant = [&](const std::string& name) -> vellora::Result<delog::LogLevel> {
    if (auto level = delog::level_from_name(name)) return *level;
    return arg_error(call, key,
                     "unknown variant `" + name + "`, expected one of `Trace`, `Debug`, `Info`, `Warn`, `Error`");
  };
  if (j.is_string()) return variant(j.get<std::string>());
  if (j.is_object()) {
    if (j.size() != 1) return arg_error(call, key, "invalid type: map, expected map with a single key");
    auto it = j.begin();
    // The name is judged before the value under it, so {"Foo": 1} is reported as an unknown
    // variant and {"Info": 1} as an invalid type.
    auto level = variant(it.key());
    if (!level) return level;
    if (!it.value().is_null()) return arg_error(call, key, invalid_type(it.value(), "null"));
    return level;
  }
  return arg_error(call, key, invalid_type(j, "string or map"));
}

}  // namespace args

namespace {

using Body = std::function<vellora::Result<json>(CommandCall&)>;

// `?` for decoding: leaves the arm with the argument failure.
#define VL_ARG(var, expr)              \
  auto var##_r = (expr);               \
  if (!var##_r) return vellora::Err(var##_r.error()); \
  auto var = std::move(var##_r.value())

void answer(CommandCall& call, vellora::Result<json> r) { call.reply(std::move(r)); }

// Runs on the thread that delivered the call.
bool run_sync(CommandCall& call, const Body& body) {
  // The reply is sent before this returns, and the result is true even when the body failed: true
  // says the command was recognised, not that it succeeded.
  answer(call, body(call));
  return true;
}

// Every body behind an asynchronous arm blocks its thread (files, downloads, child processes), so
// the task goes to the runtime's blocking pool: the workers that serve the pages' emits stay free.
// A body that throws is answered with the runtime's text of the failure.
bool run_task(CommandCall& call, Body body) {
  // The task outlives the caller's frame and both callbacks need the call, so it moves into shared
  // ownership. The caller's object is moved-from afterwards and must not be read or answered
  // again.
  auto task = std::make_shared<CommandCall>(std::move(call));
  shell::spawn_blocking(
      task->name, [task, body = std::move(body)] { answer(*task, body(*task)); },
      [task](const std::string& error) { answer(*task, vellora::Err(error)); });
  return true;
}

vellora::Result<json> greet(CommandCall& call) {
  VL_ARG(name, args::text(call, "name"));
  logging::info(kTarget, "[FRONTEND] ECHO: " + name);
  return json(nullptr);
}

vellora::Result<json> frontend_log(CommandCall& call) {
  VL_ARG(level, args::log_level(call, "level"));
  VL_ARG(message, args::text(call, "message"));
  delog::log_frontend(level, message);
  return json(nullptr);
}

}  // namespace

bool dispatch_command(CommandCall& call) {
  // A reference into the call, which run_task moves away; each arm therefore returns at once, and
  // nothing may compare n after a task was started.
  const std::string& n = call.name;
  if (n == "greet") return run_sync(call, greet);
  if (n == "gitversion") return run_sync(call, [](CommandCall&) -> vellora::Result<json> { return json(kGitVersion); });
  if (n == "frontend_log") return run_sync(call, frontend_log);
  // The same marker test decides after the splash screen whether to migrate, so the page and the
  // start-up sequence agree.
  if (n == "has_migrated_brackwold")
    return run_sync(call, [](CommandCall&) -> vellora::Result<json> { return json(migration_marker_exists()); });
  if (n == "read_config") return run_task(call, [](CommandCall&) { return cmd::read_config_command(); });
  // A task, not the delivering thread: it waits for CONFIG_LOCK, which an install or a repairing
  // read may hold for a while, and the delivering thread is the event loop that draws the windows.
  if (n == "write_default_config") return run_task(call, [](CommandCall&) { return cmd::write_default_config(); });
  if (n == "update_config_credentials")
    return run_task(call, [](CommandCall& c) -> vellora::Result<json> {
      // Decoded in this order, all before the command runs: a bad authtimeout leaves the config
      // untouched even though both tokens were fine.
      VL_ARG(access_token, args::text(c, "accessToken"));
      VL_ARG(id_token, args::text(c, "idToken"));
      VL_ARG(expiry_time, args::u64(c, "expiryTime"));
      VL_ARG(authtimeout, args::i64(c, "authtimeout"));
      return cmd::update_config_credentials(access_token, id_token, expiry_time, authtimeout);
    });
  if (n == "install_app")
    return run_task(call, [](CommandCall& c) -> vellora::Result<json> {
      // The body needs the calling window; the shell gives it, the page never sends it.
      if (c.window_label.empty() || !c.app) return vellora::Err("the calling web view is not the content of a window");
      VL_ARG(url, args::text(c, "url"));
      VL_ARG(app_name, args::text(c, "appName"));
      VL_ARG(new_version, args::text(c, "newVersion"));
      // The only argument here that may be left out; absent or null reaches install_app as an
      // empty optional.
      VL_ARG(current_version, args::optional_text(c, "currentVersion"));
      return cmd::install_app(*c.app, url, app_name, new_version, current_version);
    });
  if (n == "uninstall_app")
    return run_task(call, [](CommandCall& c) -> vellora::Result<json> {
      VL_ARG(app_name, args::text(c, "appName"));
      return cmd::uninstall_app(app_name);
    });
  if (n == "launch_program")
    return run_sync(call, [](CommandCall& c) -> vellora::Result<json> {
      VL_ARG(path, args::text(c, "path"));
      // "args" is an ordinary key inside the call's argument object, next to "path"; it must be
      // present, though the list may be empty.
      VL_ARG(list, args::text_list(c, "args"));
      return cmd::launch_program(path, list);
    });
  if (n == "open_in_explorer")
    return run_sync(call, [](CommandCall& c) -> vellora::Result<json> {
      VL_ARG(path, args::text(c, "path"));
      return cmd::open_in_explorer(path);
    });
  if (n == "exists_project_cache" || n == "clear_project_cache") {
    // Both commands take the same two keys and share one body. The choice is captured by value
    // because the body runs after this frame is gone.
    bool clear = n == "clear_project_cache";
    return run_task(call, [clear](CommandCall& c) -> vellora::Result<json> {
      VL_ARG(domain_id, args::text(c, "domainId"));
      VL_ARG(project_id, args::text(c, "projectId"));
      return clear ? cmd::clear_project_cache(domain_id, project_id) : cmd::exists_project_cache(domain_id, project_id);
    });
  }
  // The migration's bodies wait for child processes and uninstallers: never on the loop thread.
  if (n == "can_uninstall_brackwold") return run_task(call, [](CommandCall&) { return migration::can_uninstall_brackwold(); });
  if (n == "uninstall_app_brackwold")
    return run_task(call, [](CommandCall&) { return migration::uninstall_app_brackwold(); });
  if (n == "migrate_brackwold_vellora")
    return run_task(call, [](CommandCall& c) { return migration::migrate_brackwold_vellora(*c.app); });
  if (n == "migration_status")
    return run_task(call, [](CommandCall& c) { return migration::migration_status(*c.app); });
  // Reached only when no name matched, so the call has not been moved and the caller can still
  // reply to it.
  return false;
}

}  // namespace vellora_launcher
