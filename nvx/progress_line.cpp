/*
 * Draws, blanks and redraws a single status line, with drawn_ remembering how many columns must be
 * wiped. Offer, WriteOver and Clear each take mutex_, so drawing and messages from several threads
 * do not mix. ClearLocked takes no lock itself and must be called with mutex_ held.
 */
#include "progress_line.h"

#include "report.h"

namespace novrek::nvx {
namespace {

constexpr std::chrono::milliseconds REDRAW_INTERVAL{200};

}  // namespace

void ProgressLine::Offer(std::string_view name, int64_t bytes_read, int64_t base,
                         std::chrono::steady_clock::time_point start) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(mutex_);
  if (now - last_draw_ < REDRAW_INTERVAL) return;
  last_draw_ = now;
  const double seconds = std::chrono::duration<double>(now - start).count();
  const int percent = static_cast<int>(ProgressDisplay::Percentage(bytes_read, base, ProgressDisplay::Rounding::Down));
  // Megabytes are 10^6 bytes: 50,000,000 bytes in 2 seconds show as 25.0.
  const double rate = seconds > 0 ? static_cast<double>(bytes_read) / seconds / 1e6 : 0;
  char figures[64];
  std::snprintf(figures, sizeof figures, ": %3d %% %7.1f MB/s", percent, rate);
  const std::string text = std::string(PROGRAM) + ": " + QuotedName(name) + figures;
  // Spaces over what is left of a longer line before.
  const std::size_t pad = drawn_ > text.size() ? drawn_ - text.size() : 0;
  // After a line of 40 columns, one of 34 is followed by 6 spaces; the second write then leaves
  // the cursor right behind the text.
  std::fprintf(stream_, "\r%s%*s", text.c_str(), static_cast<int>(pad), "");
  if (pad > 0) std::fprintf(stream_, "\r%s", text.c_str());
  std::fflush(stream_);
  drawn_ = text.size();
}

void ProgressLine::WriteOver(std::string_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  ClearLocked();
  std::fwrite(text.data(), 1, text.size(), stream_);
  std::fflush(stream_);
}

void ProgressLine::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  ClearLocked();
}

void ProgressLine::ClearLocked() {
  if (drawn_ == 0) return;
  std::fprintf(stream_, "\r%*s\r", static_cast<int>(drawn_), "");
  std::fflush(stream_);
  drawn_ = 0;
}

}  // namespace novrek::nvx
