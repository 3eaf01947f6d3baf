// Console text output with explicit flushing.
#include "console.h"

#include <cinttypes>

namespace novrek {

void Console::Write(std::string_view text) {
  if (capture_ != nullptr) {
    capture_->append(text);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stream_);
}

void Console::WriteRightAligned(int64_t value, int width) {
  char digits[32];
  int length = std::snprintf(digits, sizeof digits, "%*" PRId64, width, value);
  Write(std::string_view(digits, static_cast<std::size_t>(length)));
}

void Console::EndLine() {
  WriteChar('\n');
  Flush();
}

void Console::Flush() {
  if (stream_ != nullptr) std::fflush(stream_);
}

}  // namespace novrek
