// The progress line on standard error: the file being converted, its per cent and its rate, one line rewritten
// in place at most five times a second, and cleared before any message takes standard error.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "block_io.h"
#include "console.h"

namespace novrek::nvx {

class ProgressLine {
 public:
  explicit ProgressLine(std::FILE* stream) : stream_(stream) {}
  ~ProgressLine() { Clear(); }

  // Redraws the line for `name` unless it was drawn within the last fifth of a second.
  void Offer(std::string_view name, int64_t bytes_read, int64_t base, std::chrono::steady_clock::time_point start);
  // Writes `text` where the line was, the line cleared first.
  void WriteOver(std::string_view text);
  void Clear();

 private:
  void ClearLocked();

  std::FILE* stream_;
  std::mutex mutex_;
  std::size_t drawn_ = 0;  // the columns of the line on the screen
  std::chrono::steady_clock::time_point last_draw_{};
};

// One file's progress on the line.
class FileMeter : public ProgressMeter {
 public:
  FileMeter(ProgressLine& line, std::string name)
      : line_(line), name_(std::move(name)), start_(std::chrono::steady_clock::now()) {}
  void Progress(int64_t bytes_read, int64_t base) override { line_.Offer(name_, bytes_read, base, start_); }

 private:
  ProgressLine& line_;
  std::string name_;
  std::chrono::steady_clock::time_point start_;
};

// The messages' console where the progress line is shown: each piece of text clears the line first.
class OverLineSink : public ConsoleSink {
 public:
  explicit OverLineSink(ProgressLine& line) : line_(line) {}
  void Take(std::string_view text) override { line_.WriteOver(text); }
  void Show() override {}

 private:
  ProgressLine& line_;
};

}  // namespace novrek::nvx
