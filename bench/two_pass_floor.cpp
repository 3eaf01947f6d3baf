// The least any two-pass converter must do: read the input twice in BLOCK_SIZE blocks, count a byte histogram
// on the first pass and write the second pass unchanged to the output. The benchmark's yardstick for novrekf.
//
//   two_pass_floor INPUT OUTPUT
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace {

constexpr std::size_t BLOCK_SIZE = 24576;  // the programs' block size
uint8_t g_buffer[BLOCK_SIZE];
uint32_t g_lanes[4][256];

bool CountPass(int fd) {
  for (;;) {
    ssize_t got = read(fd, g_buffer, BLOCK_SIZE);
    if (got < 0) return false;
    if (got == 0) return true;
    // Four tables, so that runs of one byte value do not wait on one counter.
    ssize_t i = 0;
    for (; i + 4 <= got; i += 4) {
      ++g_lanes[0][g_buffer[i]];
      ++g_lanes[1][g_buffer[i + 1]];
      ++g_lanes[2][g_buffer[i + 2]];
      ++g_lanes[3][g_buffer[i + 3]];
    }
    for (; i < got; ++i) ++g_lanes[0][g_buffer[i]];
  }
}

bool CopyPass(int in, int out) {
  for (;;) {
    ssize_t got = read(in, g_buffer, BLOCK_SIZE);
    if (got < 0) return false;
    if (got == 0) return true;
    if (write(out, g_buffer, static_cast<std::size_t>(got)) != got) return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: two_pass_floor INPUT OUTPUT\n", stderr);
    return 2;
  }
  int in = open(argv[1], O_RDONLY);
  if (in < 0 || !CountPass(in) || lseek(in, 0, SEEK_SET) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (out < 0 || !CopyPass(in, out) || close(out) != 0) {
    std::perror(argv[2]);
    return 1;
  }
  close(in);
  // The number of byte values seen, so that the counting cannot be left out.
  int seen = 0;
  for (int b = 0; b < 256; ++b) seen += (g_lanes[0][b] | g_lanes[1][b] | g_lanes[2][b] | g_lanes[3][b]) != 0;
  std::printf("%d byte values\n", seen);
  return 0;
}
