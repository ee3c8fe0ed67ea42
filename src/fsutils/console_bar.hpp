// A one-line progress bar on the standard error stream, drawn only when that stream is a
// console:  "\t⠁ [00:00:03] [########>-------…] 12/40 (5s)".
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace vellora_launcher::fsutils {

class ConsoleBar {
 public:
  explicit ConsoleBar(std::uint64_t length);
  ~ConsoleBar();
  ConsoleBar(const ConsoleBar&) = delete;
  ConsoleBar& operator=(const ConsoleBar&) = delete;

  void set_position(std::uint64_t pos);
  // Moves to the end, draws the last state and ends the line.
  void finish();

  // The line as drawn at `elapsed` (without colours when `colours` is false).
  static std::string render(std::uint64_t pos, std::uint64_t len, std::chrono::milliseconds elapsed,
                            unsigned spinner_tick, bool colours);

 private:
  void draw(bool force);

  bool enabled_;
  bool finished_ = false;
  std::uint64_t len_, pos_ = 0;
  unsigned tick_ = 0;
  std::chrono::steady_clock::time_point start_, last_draw_;
};

}  // namespace vellora_launcher::fsutils
