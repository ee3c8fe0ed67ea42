#include "delog/delog.hpp"

#include <cstdlib>

#include "logging/log_output.hpp"
#include "paths/paths.hpp"

namespace vellora_launcher::delog {

namespace {
constexpr std::string_view kTarget = "vellora_launcher::delog";

std::mutex g_clock_mu;
std::function<TtlCache::Clock::time_point()> g_test_clock;

TtlCache::Clock::time_point now() {
  std::lock_guard lock(g_clock_mu);
  return g_test_clock ? g_test_clock() : TtlCache::Clock::now();
}

logging::Level to_logging(LogLevel l) { return static_cast<logging::Level>(static_cast<std::uint8_t>(l)); }
}  // namespace

std::optional<LogLevel> level_from_name(std::string_view n) {
  if (n == "Trace") return LogLevel::Trace;
  if (n == "Debug") return LogLevel::Debug;
  if (n == "Info") return LogLevel::Info;
  if (n == "Warn") return LogLevel::Warn;
  if (n == "Error") return LogLevel::Error;
  return std::nullopt;
}

LogLevel log_threshold() {
  const char* v = std::getenv("LOG_LEVEL");
  if (!v || !is_valid_utf8(v)) return LogLevel::Info;
  std::string_view s(v);
  if (s == "TRACE") return LogLevel::Trace;
  if (s == "DEBUG") return LogLevel::Debug;
  if (s == "INFO") return LogLevel::Info;
  if (s == "WARN") return LogLevel::Warn;
  if (s == "ERROR") return LogLevel::Error;
  return LogLevel::Info;
}

std::string call_site_text(const std::source_location& where) {
  return std::string(where.file_name()) + ":" + std::to_string(where.line());
}

bool TtlCache::admit(Key key, Clock::time_point now) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    auto age = now > it->second ? now - it->second : Clock::duration::zero();
    if (age >= kTtl) it = entries_.erase(it);
    else ++it;
  }
  if (entries_.contains(key)) return false;
  entries_.insert_or_assign(std::move(key), now);
  return true;
}

bool should_log(Key key) {
  auto t = now();  // read before the lock, as the filter's contract says
  static std::mutex mu;
  static TtlCache* cache = nullptr;
  std::lock_guard lock(mu);
  if (!cache) cache = new TtlCache();  // LOG_TTL_CACHE: lives until the process ends
  return cache->admit(std::move(key), t);
}

void set_clock_for_tests(std::function<TtlCache::Clock::time_point()> clock) {
  std::lock_guard lock(g_clock_mu);
  g_test_clock = std::move(clock);
}

void log(LogLevel level, std::string_view message, std::source_location where) {
  if (level < log_threshold()) return;
  std::string site = call_site_text(where);
  if (message.starts_with(site)) message.remove_prefix(site.size());
  std::string msg(message);
  if (!should_log({level, site + "|" + msg})) return;
  if (level == LogLevel::Info) {
    logging::emit(logging::Level::Info, kTarget, msg);
  } else {
    logging::emit(to_logging(level), kTarget, msg, {{"target", site}});
  }
}

void log_frontend(LogLevel level, std::string_view message) {
  if (level < log_threshold()) return;
  if (!should_log({level, "frontend|" + std::string(message)})) return;
  logging::emit(to_logging(level), kTarget, message);
}

std::string function_label(std::string_view name) {
  std::string s(name);
  constexpr std::string_view marker = "::{{closure}}";
  for (auto pos = s.find(marker); pos != std::string::npos; pos = s.find(marker, pos)) s.erase(pos, marker.size());
  auto cut = s.rfind("::");
  std::string last = cut == std::string::npos ? s : s.substr(cut + 2);
  return "[" + last + "()]";
}

}  // namespace vellora_launcher::delog
