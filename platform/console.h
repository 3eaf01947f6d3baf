// Console text output with explicit flushing; the programs' only channel to the user.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace novrek {

// Where a console's text goes when it is held back before it is shown (one file's lines in a batch): Take gets
// the text as it is written, Show is asked at every flush.
class ConsoleSink {
 public:
  virtual ~ConsoleSink() = default;
  virtual void Take(std::string_view text) = 0;
  virtual void Show() = 0;
};

// Writes to a stdio stream, appends to a string so that tests can pin the exact bytes, or hands on to a sink.
class Console {
 public:
  explicit Console(std::FILE* stream) : stream_(stream) {}
  explicit Console(std::string* capture) : capture_(capture) {}
  explicit Console(ConsoleSink* sink) : sink_(sink) {}

  void Write(std::string_view text);
  void WriteChar(char c) { Write(std::string_view(&c, 1)); }
  // Text from outside (an environment variable, a name) that must not drive the terminal: each byte below
  // 0x20 and 0x7f as \xHH in lower-case hex, a backslash as \\, every other byte as it is.
  void WriteEscaped(std::string_view text);
  // A decimal integer right-aligned in `width` columns; a wider number takes more.
  void WriteRightAligned(int64_t value, int width);
  // End of line, flushed.
  void EndLine();
  // Each text as a line of its own.
  template <std::size_t N>
  void WriteLines(const char* const (&lines)[N]) {
    for (const char* line : lines) {
      Write(line);
      EndLine();
    }
  }
  void Flush();

 private:
  std::FILE* stream_ = nullptr;
  std::string* capture_ = nullptr;
  ConsoleSink* sink_ = nullptr;
};

}  // namespace novrek
