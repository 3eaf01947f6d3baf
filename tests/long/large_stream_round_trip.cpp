// 4.5 GiB of text through `novrekf 1 - | unnovrek -` on pipes: the copy of the piped input holds more than the
// statistics pass reads, the text comes back byte for byte, and neither program's memory grows with it.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "program_runner.h"
#include "stream_runner.h"

namespace novrek::testing {
namespace {

constexpr int64_t STREAM_SIZE = 4831838208;  // 4.5 GiB: past 2 GiB, where the statistics stop, and past 4 GiB
constexpr std::size_t CHUNK = 1 << 20;
// Generous against the programs' fixed buffers (well under 2 MiB resident): only memory that grew with the
// input would reach it.
constexpr long RESIDENT_LIMIT_KB = 32 << 10;

// One mebibyte of English-like text, with the chunk's number in front of every copy so that a misplaced
// chunk shows.
class StreamText {
 public:
  StreamText() {
    static const char* const words[] = {"the", "of", "and", "to", "in", "that", "it", "was", "with", "which",
                                        "They", "there", "people", "through", "between", "Mountain", "number"};
    uint32_t state = 20261222;
    std::size_t column = 0;
    while (base_.size() < CHUNK) {
      state = state * 1664525u + 1013904223u;
      base_ += words[(state >> 8) % (sizeof words / sizeof words[0])];
      column += 8;
      base_ += (state >> 24) % 13 == 0 ? ", " : column > 68 ? ".\n" : " ";
      if (column > 68) column = 0;
    }
    base_.resize(CHUNK);
  }
  // The bytes of chunk `index`, `size` of them.
  void Fill(int64_t index, char* out, std::size_t size) const {
    std::memcpy(out, base_.data(), size);
    const std::string stamp = std::to_string(index);
    std::memcpy(out, stamp.data(), std::min(stamp.size(), size));
  }

 private:
  std::string base_;
};

struct Child {
  pid_t pid;
  int exit_status = -1;
  long max_resident_kb = 0;
};

void Reap(Child& child) {
  int status = 0;
  struct rusage usage;
  while (wait4(child.pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  child.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  child.max_resident_kb = usage.ru_maxrss;
}

// The transcript of one run: banner, "- ", progress displays ending with 100, end of line.
void ExpectStreamTranscript(const std::string& transcript, const std::string& banner) {
  const std::string head = banner + "\n- ";
  ASSERT_EQ(transcript.compare(0, head.size(), head), 0) << transcript.substr(0, 100);
  ASSERT_GE(transcript.size(), head.size() + 9);
  EXPECT_EQ(transcript.substr(transcript.size() - 9), "100%\b\b\b\b\n");
  EXPECT_EQ((transcript.size() - head.size() - 1) % 8, 0u);
}

TEST(LargeStream, FourAndAHalfGibibytesThroughPipes) {
  ScratchDirectory scratch;
  struct statvfs room;
  ASSERT_EQ(statvfs(scratch.path().c_str(), &room), 0);
  const uint64_t needed = static_cast<uint64_t>(STREAM_SIZE) + (1ull << 30);  // the copy, and some to spare
  const uint64_t available = static_cast<uint64_t>(room.f_bavail) * room.f_frsize;
  if (available < needed)
    GTEST_SKIP() << scratch.path() << " has " << (available >> 20) << " MiB free, " << (needed >> 20) << " needed";

  int text_in[2], between[2], text_out[2];
  ASSERT_EQ(pipe2(text_in, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(between, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(text_out, O_CLOEXEC), 0);
  const int compressor_log = open(scratch.PathOf("novrekf.log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  const int decompressor_log = open(scratch.PathOf("unnovrek.log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  StreamSetup setup;
  setup.temporary_directory = scratch.path();
  Child compressor{StartWithStreams(NovrekfPath(), {"1", "-"}, text_in[0], between[1], compressor_log, setup)};
  Child decompressor{StartWithStreams(UnnovrekPath(), {"-"}, between[0], text_out[1], decompressor_log, setup)};
  for (int fd : {text_in[0], between[0], between[1], text_out[1], compressor_log, decompressor_log}) close(fd);

  const StreamText text;
  std::thread feeder([&] {
    std::vector<char> chunk(CHUNK);
    for (int64_t index = 0, left = STREAM_SIZE; left > 0; ++index, left -= static_cast<int64_t>(CHUNK)) {
      const std::size_t size = static_cast<std::size_t>(std::min<int64_t>(left, CHUNK));
      text.Fill(index, chunk.data(), size);
      for (std::size_t done = 0; done < size;) {
        ssize_t put = write(text_in[1], chunk.data() + done, size - done);
        if (put <= 0) {
          close(text_in[1]);
          return;
        }
        done += static_cast<std::size_t>(put);
      }
    }
    close(text_in[1]);
  });

  // The restored text against the same chunks, as it arrives.
  std::vector<char> expected(CHUNK), actual(CHUNK);
  int64_t offset = 0, first_difference = -1;
  std::size_t fill = 0;
  for (;;) {
    ssize_t got = read(text_out[0], actual.data() + fill, CHUNK - fill);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || (fill += static_cast<std::size_t>(got)) == CHUNK) {
      if (fill > 0 && first_difference < 0) {
        text.Fill(offset / static_cast<int64_t>(CHUNK), expected.data(), fill);
        const auto [e, a] = std::mismatch(expected.begin(), expected.begin() + fill, actual.begin());
        if (e != expected.begin() + fill) first_difference = offset + (e - expected.begin());
      }
      offset += static_cast<int64_t>(fill);
      fill = 0;
      if (got <= 0) break;
    }
  }
  close(text_out[0]);
  feeder.join();
  Reap(compressor);
  Reap(decompressor);

  std::cout << "restored " << offset << " bytes; peak resident memory novrekf " << compressor.max_resident_kb
            << " KB, unnovrek " << decompressor.max_resident_kb << " KB" << std::endl;
  EXPECT_EQ(compressor.exit_status, 0);
  EXPECT_EQ(decompressor.exit_status, 0);
  EXPECT_EQ(offset, STREAM_SIZE);
  EXPECT_EQ(first_difference, -1) << "the restored text differs at this offset";
  EXPECT_LT(compressor.max_resident_kb, RESIDENT_LIMIT_KB);
  EXPECT_LT(decompressor.max_resident_kb, RESIDENT_LIMIT_KB);
  ExpectStreamTranscript(ReadFileBytes(scratch.PathOf("novrekf.log")), "NOVREK Var.B");
  ExpectStreamTranscript(ReadFileBytes(scratch.PathOf("unnovrek.log")), "UNpacker for NOVREK Var.B");
  // The copy had no name: only the two logs are here.
  EXPECT_EQ(scratch.List(), (std::vector<std::string>{"novrekf.log", "unnovrek.log"}));
}

}  // namespace
}  // namespace novrek::testing
