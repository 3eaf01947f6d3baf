// A generated file of about 4.5 GiB through novrekf and back through unnovrek: exact restoration, sane progress, and a statistics pass that counts exactly its first 87,381 blocks.
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "program_runner.h"

namespace novrek::testing {
namespace {

constexpr int64_t BLOCK = 24576;
// The statistics pass reads blocks while it has counted at most 2^31 - 1 - BLOCK bytes, so it stops after
// 87,381 full blocks.
constexpr int64_t COUNTED = 87381 * BLOCK;  // 2,147,475,456
constexpr int64_t FILE_SIZE = 4831838208;   // 4.5 GiB
// The input is [0, PREFIX) bytes that are not text characters, [PREFIX, COUNTED) text characters only, and
// the rest not text again. A file counts as English when 5 x text > 3 x counted. PREFIX is chosen so that
// exactly COUNTED bytes pass the test, while one block fewer, one block more, or the whole file fail it.
constexpr int64_t PREFIX = 858990182;
static_assert(5 * (COUNTED - PREFIX) > 3 * COUNTED, "accepted when exactly COUNTED bytes are counted");
static_assert(5 * (COUNTED - BLOCK - PREFIX) <= 3 * (COUNTED - BLOCK), "rejected with one block fewer");
static_assert(5 * (COUNTED - PREFIX) <= 3 * (COUNTED + BLOCK), "rejected with one block more");
static_assert(5 * (COUNTED - PREFIX) <= 3 * FILE_SIZE, "rejected when the whole file is counted");

// The input as a stream, so that it is written and compared without being held in memory.
class LargeInput {
 public:
  // Fills `size` bytes with the next part of the input.
  void Fill(uint8_t* buffer, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i, ++position_)
      buffer[i] = position_ >= PREFIX && position_ < COUNTED ? NextTextByte() : NextOtherByte();
  }

 private:
  uint32_t Next() { return state_ = state_ * 1664525u + 1013904223u; }

  // Words, capitals after full stops, commas and line feeds: all text characters.
  uint8_t NextTextByte() {
    static const char* const words[] = {"the", "of", "and", "to", "in", "that", "it", "was", "with", "which",
                                        "they", "there", "people", "through", "between", "mountain", "number"};
    if (*word_ == '\0') {
      uint32_t r = Next();
      column_ += pending_.size();
      pending_ = words[(r >> 8) % (sizeof words / sizeof words[0])];
      if (capital_) pending_[0] = static_cast<char>(pending_[0] - 'a' + 'A');
      capital_ = (r >> 20) % 11 == 0;
      if (capital_) pending_ += '.';
      else if ((r >> 24) % 13 == 0) pending_ += ',';
      if (column_ > 68) {
        pending_ += '\n';
        column_ = 0;
      } else {
        pending_ += ' ';
      }
      word_ = pending_.c_str();
    }
    return static_cast<uint8_t>(*word_++);
  }

  // Punctuation that the text test does not count as text; none of it is a code or an escape.
  uint8_t NextOtherByte() {
    static const char others[] = "\"#$%&'()*{|}~";
    return static_cast<uint8_t>(others[(Next() >> 16) % (sizeof others - 1)]);
  }

  int64_t position_ = 0;
  uint32_t state_ = 20240531;
  std::string pending_;
  const char* word_ = "";
  std::size_t column_ = 0;
  bool capital_ = true;
};

constexpr std::size_t CHUNK = 1 << 20;

void WriteLargeInput(const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  std::vector<uint8_t> chunk(CHUNK);
  LargeInput input;
  for (int64_t left = FILE_SIZE; left > 0; left -= static_cast<int64_t>(CHUNK)) {
    std::size_t size = static_cast<std::size_t>(std::min<int64_t>(left, CHUNK));
    input.Fill(chunk.data(), size);
    out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(size));
  }
  if (!out.flush()) FAIL() << "cannot write " << path;
}

// The first offset where the file differs from the generated input, or -1 when it is equal in size and bytes.
int64_t FirstDifference(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> expected(CHUNK);
  std::vector<char> actual(CHUNK);
  LargeInput input;
  int64_t offset = 0;
  for (int64_t left = FILE_SIZE; left > 0; left -= static_cast<int64_t>(CHUNK)) {
    std::size_t size = static_cast<std::size_t>(std::min<int64_t>(left, CHUNK));
    input.Fill(expected.data(), size);
    in.read(actual.data(), static_cast<std::streamsize>(size));
    if (static_cast<std::size_t>(in.gcount()) != size) return offset + in.gcount();
    for (std::size_t i = 0; i < size; ++i)
      if (static_cast<uint8_t>(actual[i]) != expected[i]) return offset + static_cast<int64_t>(i);
    offset += static_cast<int64_t>(size);
  }
  return in.peek() == std::char_traits<char>::eof() ? -1 : offset;
}

int64_t SizeOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  return in ? static_cast<int64_t>(in.tellg()) : -1;
}

// Checks one file's console line: its name, a space, then only progress displays "%3d%\b\b\b\b", each between
// 0 and 100 and none below the one before, at least `minimum_displays` of them, the last 100.
void ExpectProgressLine(const std::string& console, const std::string& banner, const std::string& name,
                        int64_t minimum_displays) {
  const std::string head = banner + "\n" + name + " ";
  ASSERT_EQ(console.compare(0, head.size(), head), 0) << console.substr(0, 200);
  ASSERT_EQ(console.back(), '\n');
  const std::string displays = console.substr(head.size(), console.size() - head.size() - 1);
  ASSERT_EQ(displays.size() % 8, 0u);
  int last = 0;
  int64_t count = 0;
  for (std::size_t at = 0; at < displays.size(); at += 8, ++count) {
    const std::string display = displays.substr(at, 8);
    ASSERT_EQ(display.substr(3), "%\b\b\b\b") << "display " << count;
    int value = std::stoi(display.substr(0, 3));
    ASSERT_GE(value, last) << "display " << count;
    ASSERT_LE(value, 100) << "display " << count;
    last = value;
  }
  EXPECT_EQ(last, 100);
  EXPECT_GE(count, minimum_displays);
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Proves: a 4.5 GiB input, of which only the first 87,381 blocks are counted, is accepted as English text
// exactly because of that limit, converted by novrekf with its progress between 0 and 100, and restored by
// unnovrek byte for byte (offsets past 2 GiB and 4 GiB both ways).
TEST(LargeFile, FourAndAHalfGibibytesRoundTrip) {
  ScratchDirectory scratch;
  struct statvfs room;
  ASSERT_EQ(statvfs(scratch.path().c_str(), &room), 0);
  // Input and transformed file, then transformed file and restored text: each pair about 9 GiB.
  const uint64_t needed = 2 * static_cast<uint64_t>(FILE_SIZE) + (1ull << 30);
  const uint64_t available = static_cast<uint64_t>(room.f_bavail) * room.f_frsize;
  if (available < needed)
    GTEST_SKIP() << scratch.path() << " has " << (available >> 20) << " MiB free, " << (needed >> 20) << " needed";

  auto start = std::chrono::steady_clock::now();
  WriteLargeInput(scratch.PathOf("large.txt"));
  ASSERT_EQ(SizeOf(scratch.PathOf("large.txt")), FILE_SIZE);
  std::cout << "generated in " << SecondsSince(start) << " s" << std::endl;

  start = std::chrono::steady_clock::now();
  ProgramRun compress = RunProgram(NovrekfPath(), {"1", "large.txt"}, scratch.path());
  std::cout << "novrekf in " << SecondsSince(start) << " s" << std::endl;
  ASSERT_EQ(compress.exit_status, 0) << compress.output.substr(0, 200);
  ASSERT_TRUE(scratch.Exists("large.nvx")) << compress.output.substr(0, 200);
  ExpectProgressLine(compress.output, "NOVREK Var.B", "large.txt", (FILE_SIZE + BLOCK - 1) / BLOCK + 1);
  {
    std::ifstream header(scratch.PathOf("large.nvx"), std::ios::binary);
    char bytes[3] = {};
    header.read(bytes, 3);
    EXPECT_EQ(std::string(bytes, 3), std::string("\x01NV", 3));
  }
  const int64_t transformed_size = SizeOf(scratch.PathOf("large.nvx"));
  std::cout << "transformed size " << transformed_size << std::endl;
  // The input is regenerated for the comparison, so its room goes to the restored file.
  std::remove(scratch.PathOf("large.txt").c_str());

  const std::string restored_directory = scratch.PathOf("back");
  ASSERT_EQ(mkdir(restored_directory.c_str(), 0777), 0);
  start = std::chrono::steady_clock::now();
  ProgramRun restore = RunProgram(UnnovrekPath(), {"../large.nvx"}, restored_directory);
  std::cout << "unnovrek in " << SecondsSince(start) << " s" << std::endl;
  ASSERT_EQ(restore.exit_status, 0) << restore.output.substr(0, 200);
  ExpectProgressLine(restore.output, "UNpacker for NOVREK Var.B", "large.nvx", (transformed_size - 3 + BLOCK - 1) / BLOCK + 1);
  std::remove(scratch.PathOf("large.nvx").c_str());

  start = std::chrono::steady_clock::now();
  EXPECT_EQ(FirstDifference(restored_directory + "/large.txt"), -1) << "restored file differs at this offset";
  std::cout << "compared in " << SecondsSince(start) << " s" << std::endl;
}

}  // namespace
}  // namespace novrek::testing
