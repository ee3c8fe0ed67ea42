// The logging facade of the configuration and application code and of the pages' console: a
// run-time threshold from LOG_LEVEL and a 5-second repeat filter in front of the structured logger.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vellora_launcher::delog {

enum class LogLevel : std::uint8_t { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

// "Trace", "Debug", "Info", "Warn", "Error" (exact case); nullopt for anything else.
std::optional<LogLevel> level_from_name(std::string_view name);

// LOG_LEVEL read anew on every call; only the exact upper-case words count, anything else is Info.
LogLevel log_threshold();

// Writes `message` at `level` through the threshold and the repeat filter. A leading call-site
// text ("file:line") is cut from the message; Trace/Debug/Warn/Error lines carry a `target` field
// with the call-site text.
void log(LogLevel level, std::string_view message,
         std::source_location where = std::source_location::current());

// A page's console message: keyed by "frontend|" + message, written without any prefix.
void log_frontend(LogLevel level, std::string_view message);

// "[" + the last "::" piece of the qualified name (closure markers removed) + "()]".
std::string function_label(std::string_view qualified_name);

// The call-site text of a source position: "file:line".
std::string call_site_text(const std::source_location& where);

using Key = std::pair<LogLevel, std::string>;

struct KeyHash {
  std::size_t operator()(const Key& k) const noexcept {
    return std::hash<std::string>{}(k.second) * 31 + static_cast<std::size_t>(k.first);
  }
};

// Remembers keys for 5 seconds from the time they were admitted; repeats do not extend that time.
class TtlCache {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kTtl = std::chrono::seconds(5);

  // Purges entries 5 s old or older as of `now`, then admits the key unless it is still present.
  bool admit(Key key, Clock::time_point now);
  std::size_t size() const { return entries_.size(); }

 private:
  std::unordered_map<Key, Clock::time_point, KeyHash> entries_;
};

// The process-wide repeat filter (LOG_TTL_CACHE), created on first use.
bool should_log(Key key);

// Tests replace the monotonic clock that should_log reads; pass nullptr to restore it.
void set_clock_for_tests(std::function<TtlCache::Clock::time_point()> clock);

}  // namespace vellora_launcher::delog
