#include "fsutils/console_bar.hpp"

#include <unistd.h>

#include <cstdio>

#include "platform/files.hpp"

namespace vellora_launcher::fsutils {

namespace {
constexpr const char* kSpinner[] = {"⠁", "⠂", "⠄", "⡀", "⢀", "⠠", "⠐", "⠈"};
constexpr int kBarWidth = 40;

std::string two(long v) {
  char b[24];
  std::snprintf(b, sizeof b, "%02ld", v);
  return b;
}

std::string eta_text(std::chrono::milliseconds left) {
  auto s = left.count() / 1000;
  if (s < 60) return std::to_string(s) + "s";
  if (s < 3600) return std::to_string(s / 60) + "m";
  return std::to_string(s / 3600) + "h";
}

void write_all(const std::string& s) {
  const char* p = s.data();
  std::size_t left = s.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}
}  // namespace

ConsoleBar::ConsoleBar(std::uint64_t length)
    : enabled_(platform::stderr_is_terminal()), len_(length), start_(std::chrono::steady_clock::now()) {
  draw(true);
}

ConsoleBar::~ConsoleBar() {
  // A bar left behind by an early return stays in its last state; only its line is ended.
  if (enabled_ && !finished_) write_all("\n");
}

void ConsoleBar::set_position(std::uint64_t pos) {
  pos_ = pos > len_ ? len_ : pos;
  draw(false);
}

void ConsoleBar::finish() {
  if (finished_) return;
  pos_ = len_;
  draw(true);
  if (enabled_) write_all("\n");
  finished_ = true;
}

std::string ConsoleBar::render(std::uint64_t pos, std::uint64_t len, std::chrono::milliseconds elapsed,
                               unsigned spinner_tick, bool colours) {
  const auto paint = [&](const char* code, const std::string& s) {
    return colours ? std::string("\x1b[") + code + "m" + s + "\x1b[0m" : s;
  };
  long secs = static_cast<long>(elapsed.count() / 1000);
  std::string line = "\t";
  line += paint("32", kSpinner[spinner_tick % 8]);
  line += " [" + two(secs / 3600) + ":" + two(secs / 60 % 60) + ":" + two(secs % 60) + "] [";
  int done = len == 0 ? kBarWidth : static_cast<int>(pos * kBarWidth / len);
  std::string filled(static_cast<std::size_t>(done), '#'), rest;
  if (done < kBarWidth) {
    filled += '>';
    rest.assign(static_cast<std::size_t>(kBarWidth - done - 1), '-');
  }
  line += paint("36", filled) + paint("34", rest) + "] ";
  line += std::to_string(pos) + "/" + std::to_string(len) + " (";
  std::chrono::milliseconds left{0};
  if (pos > 0 && pos < len) left = std::chrono::milliseconds(elapsed.count() * static_cast<long long>(len - pos) /
                                                             static_cast<long long>(pos));
  line += eta_text(left) + ")";
  return line;
}

void ConsoleBar::draw(bool force) {
  if (!enabled_) return;
  auto now = std::chrono::steady_clock::now();
  // About fifteen redraws a second at most: a move of many small files must not be slowed by
  // its own console output.
  if (!force && now - last_draw_ < std::chrono::milliseconds(66)) return;
  last_draw_ = now;
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - start_);
  write_all("\r" + render(pos_, len_, elapsed, tick_++, true) + "\x1b[K");
}

}  // namespace vellora_launcher::fsutils
