// Console text output with explicit flushing.
#include "console.h"

#include <cinttypes>

namespace novrek {

// Each constructor sets one of the three targets and leaves the others null, so the stream is
// reached only when it is the one in use.
void Console::Write(std::string_view text) {
  if (capture_ != nullptr) {
    capture_->append(text);
    return;
  }
  if (sink_ != nullptr) {
    sink_->Take(text);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stream_);
}

void Console::WriteEscaped(std::string_view text) {
  static constexpr char HEX_DIGITS[] = "0123456789abcdef";
  std::size_t plain = 0;  // start of the run of bytes written as they are
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Taken as unsigned so that bytes from 0x80 up, as in UTF-8 text, pass unchanged instead of
    // comparing below 0x20.
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte != 0x7f && byte != '\\') continue;
    Write(text.substr(plain, i - plain));
    if (byte == '\\') {
      Write("\\\\");
    } else {
      // Byte 0x1b gives the four characters \x1b. The array has no terminating zero, so its length
      // is passed explicitly.
      const char escaped[] = {'\\', 'x', HEX_DIGITS[byte >> 4], HEX_DIGITS[byte & 0xf]};
      Write(std::string_view(escaped, sizeof escaped));
    }
    plain = i + 1;
  }
  Write(text.substr(plain));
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
  if (sink_ != nullptr) sink_->Show();
}

}  // namespace novrek
