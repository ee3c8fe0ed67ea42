#include "logging/log_output.hpp"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/text.hpp"
#include "paths/paths.hpp"
#include "platform/file_io.hpp"

namespace vellora_launcher::logging {

namespace {

// Fixed-size ring of complete lines. Many producers, one consumer. A producer only takes the mutex
// long enough to move its line into a slot; when the ring is full the line is dropped.
// All slots are reserved at creation, as raw storage: a line is constructed in its slot when it
// is queued and destroyed when it is taken. The consumer always takes every line, so the ring
// starts again at its first slot each time it is drained, and the memory it touches is what the
// deepest backlog needed rather than all 128,000 slots.
class LineQueue {
 public:
  LineQueue() : slots_(std::allocator<std::string>().allocate(kQueueCapacity)) {}
  ~LineQueue() {
    for (; count_ > 0; count_--, head_ = (head_ + 1) % kQueueCapacity) std::destroy_at(&slots_[head_]);
    std::allocator<std::string>().deallocate(slots_, kQueueCapacity);
  }
  LineQueue(const LineQueue&) = delete;
  LineQueue& operator=(const LineQueue&) = delete;

  bool try_push(std::string&& line) {
    {
      std::lock_guard lock(mu_);
      if (count_ == kQueueCapacity) return false;
      std::construct_at(&slots_[(head_ + count_) % kQueueCapacity], std::move(line));
      count_++;
    }
    cv_.notify_one();
    return true;
  }

  // Moves every queued line into `out`; waits while the queue is empty and no stop was asked.
  // Returns false once stopped and empty.
  bool take_all(std::vector<std::string>& out) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return count_ > 0 || stop_; });
    if (count_ == 0) return false;
    while (count_ > 0) {
      out.push_back(std::move(slots_[head_]));
      std::destroy_at(&slots_[head_]);
      head_ = (head_ + 1) % kQueueCapacity;
      count_--;
    }
    head_ = 0;
    return true;
  }

  void stop() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string* slots_;
  std::size_t head_ = 0, count_ = 0;
  bool stop_ = false;
};

struct Logger {
  bool colours = true;
  int fd = -1;
  LineQueue queue;
  std::atomic<std::uint64_t> dropped{0};
  std::mutex stdout_mu;
  std::thread writer;
  std::mutex done_mu;
  std::condition_variable done_cv;
  bool done = false;
};

std::atomic<Logger*> g_logger{nullptr};

void writer_loop(Logger* lg) {
  pthread_setname_np(pthread_self(), "log-writer");
  std::vector<std::string> batch;
  batch.reserve(1024);
  while (lg->queue.take_all(batch)) {
    for (auto& line : batch) {
      // One write per line; a failed write loses that line only.
      const char* p = line.data();
      std::size_t left = line.size();
      while (left > 0) {
        ssize_t n = ::write(lg->fd, p, left);
        if (n < 0) {
          if (errno == EINTR) continue;
          break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
      }
    }
    batch.clear();
  }
  platform::sync_data(lg->fd);
  {
    std::lock_guard lock(lg->done_mu);
    lg->done = true;
  }
  lg->done_cv.notify_all();
}

const char* level_word(Level l) {
  switch (l) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return " INFO";
    case Level::Warn: return " WARN";
    case Level::Error: return "ERROR";
  }
  return "?????";
}

const char* level_colour(Level l) {
  switch (l) {
    case Level::Trace: return "\x1b[35m";
    case Level::Debug: return "\x1b[34m";
    case Level::Info: return "\x1b[32m";
    case Level::Warn: return "\x1b[33m";
    case Level::Error: return "\x1b[31m";
  }
  return "";
}

void append_timestamp(std::string& out, std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  auto us_total = duration_cast<microseconds>(now.time_since_epoch()).count();
  auto secs = static_cast<std::time_t>(us_total / 1000000);
  long us = static_cast<long>(us_total % 1000000);
  if (us < 0) {
    us += 1000000;
    secs -= 1;
  }
  std::tm tm{};
  if (!platform::utc_time(secs, tm)) {
    out += "<unknown time>";
    return;
  }
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, us);
  out += buf;
}

void append_value(std::string& out, const Value& v) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>) {
          append_debug_text(out, x);
        } else if constexpr (std::is_same_v<T, bool>) {
          out += x ? "true" : "false";
        } else if constexpr (std::is_same_v<T, double>) {
          char buf[32];
          std::snprintf(buf, sizeof buf, "%g", x);
          out += buf;
        } else {
          out += std::to_string(x);
        }
      },
      v);
}

}  // namespace

namespace {
// Writes the control character that starts at text[i] escaped, when one does: tab and carriage
// return as \t and \r, the other C0 characters (the line feed aside, which each caller writes its
// own way), DEL and the C1 characters U+0080..U+009F as \u{..}. Returns the bytes it took, 0 when
// text[i] starts no such character.
size_t append_escaped_control(std::string& out, std::string_view text, size_t i) {
  auto hex_escape = [&](unsigned v) {
    char buf[12];
    std::snprintf(buf, sizeof buf, "\\u{%x}", v);
    out += buf;
  };
  auto c = static_cast<unsigned char>(text[i]);
  if (c == '\r') {
    out += "\\r";
    return 1;
  }
  if (c == '\t') {
    out += "\\t";
    return 1;
  }
  const size_t n = c == '\n' ? 0 : vellora::control_character_length(text, i);
  if (n) hex_escape(static_cast<unsigned char>(text[i + n - 1]));
  return n;
}

// The message as plain text, but never a terminal control: what a page or a file name puts in a
// message can neither move the cursor, retitle the terminal nor end a line unseen. The tab stays
// (the start-up banner's lines hold one), and so does a line feed, but the line after it begins
// with a tab, so no text can start a line that reads as a record of its own.
void append_message_text(std::string& out, std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '\n') {
      out += "\n\t";
      i++;
    } else if (text[i] == '\t') {
      out.push_back(text[i++]);
    } else if (size_t n = append_escaped_control(out, text, i)) {
      i += n;
    } else {
      out.push_back(text[i++]);
    }
  }
}
}  // namespace

void append_debug_text(std::string& out, std::string_view text) {
  out.push_back('"');
  for (size_t i = 0; i < text.size();) {
    switch (text[i]) {
      case '\\': out += "\\\\"; i++; continue;
      case '"': out += "\\\""; i++; continue;
      case '\n': out += "\\n"; i++; continue;
      default: break;
    }
    if (size_t n = append_escaped_control(out, text, i)) i += n;
    else out.push_back(text[i++]);
  }
  out.push_back('"');
}

void format_line(std::string& out, Format fmt, Level level, std::string_view target,
                 std::string_view message, std::initializer_list<Field> fields,
                 std::chrono::system_clock::time_point now) {
  if (fmt.colours) out += "\x1b[2m";
  append_timestamp(out, now);
  if (fmt.colours) out += "\x1b[0m";
  out.push_back(' ');
  if (fmt.colours) out += level_colour(level);
  out += level_word(level);
  if (fmt.colours) out += "\x1b[0m";
  out.push_back(' ');
  if (fmt.with_target) {
    out += target;
    out += ": ";
  }
  append_message_text(out, message);
  for (const auto& f : fields) {
    if (f.name.starts_with("log.")) continue;
    out.push_back(' ');
    if (fmt.colours) out += "\x1b[3m";
    out += f.name;
    if (fmt.colours) out += "\x1b[0m\x1b[2m=\x1b[0m";
    else out.push_back('=');
    append_value(out, f.value);
  }
  out.push_back('\n');
}

bool colours_from_env() {
  const char* v = std::getenv("NO_COLOR");
  return !(v && *v && is_valid_utf8(v));
}

void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields) {
  // The level filter is fixed at "info": nothing below it is even formatted.
  if (level < Level::Info) return;
  Logger* lg = g_logger.load(std::memory_order_acquire);
  if (!lg) return;

  // One reusable buffer per thread, so formatting stops allocating once it has grown.
  thread_local std::string buf;

  buf.clear();
  format_line(buf, {false, lg->colours}, level, target, message, fields, std::chrono::system_clock::now());
  {
    std::lock_guard lock(lg->stdout_mu);
    const char* p = buf.data();
    std::size_t left = buf.size();
    while (left > 0) {
      ssize_t n = ::write(STDOUT_FILENO, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // no console, or it refused the line: the line is lost there only
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }

  buf.clear();
  format_line(buf, {true, false}, level, target, message, fields, std::chrono::system_clock::now());
  if (!lg->queue.try_push(std::string(buf))) {
    auto d = lg->dropped.load(std::memory_order_relaxed);
    while (d != UINT64_MAX && !lg->dropped.compare_exchange_weak(d, d + 1, std::memory_order_relaxed)) {
    }
  }
}

vellora::Result<void> install(const std::filesystem::path& log_folder) {
  auto lg = std::make_unique<Logger>();
  lg->colours = colours_from_env();

  auto file = join_path(log_folder, "Vellora.log");
  // Append-only, created when missing; others may read, rename or delete it meanwhile.
  lg->fd = platform::open_file(file, platform::OpenFor::Append);
  if (lg->fd < 0) {
    std::error_code ec;
    std::filesystem::create_directories(log_folder, ec);
    if (ec) return vellora::Err("Failed to initialise the log file: " + ec.message());
    lg->fd = platform::open_file(file, platform::OpenFor::Append);
    if (lg->fd < 0)
      return vellora::Err("Failed to initialise the log file: " + platform::errno_description(errno));
  }

  try {
    lg->writer = std::thread(writer_loop, lg.get());
  } catch (const std::system_error& e) {
    return vellora::Err(std::string("Failed to start the log writer thread: ") + e.what());
  }

  Logger* expected = nullptr;
  Logger* raw = lg.get();
  if (!g_logger.compare_exchange_strong(expected, raw)) {
    raw->queue.stop();
    raw->writer.join();
    return vellora::Err("Failed to install the default logger: a logger is already installed");
  }
  lg.release();  // lives until the process ends
  return vellora::Ok();
}

bool drain(std::chrono::milliseconds bound) {
  Logger* lg = g_logger.load(std::memory_order_acquire);
  if (!lg) return true;
  lg->queue.stop();
  std::unique_lock lock(lg->done_mu);
  bool finished = lg->done_cv.wait_for(lock, bound, [&] { return lg->done; });
  if (finished && lg->writer.joinable()) {
    lock.unlock();
    lg->writer.join();
  }
  return finished;
}

std::uint64_t dropped_lines() {
  Logger* lg = g_logger.load(std::memory_order_acquire);
  return lg ? lg->dropped.load() : 0;
}

}  // namespace vellora_launcher::logging
