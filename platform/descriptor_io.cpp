#include "descriptor_io.h"

#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

namespace novrek {
namespace {

// The loop of ReadFull and ReadFullAt: `read(at, wanted, filled)` reads into `at` up to `wanted` bytes that
// follow the `filled` ones already in the buffer.
template <typename Read>
std::ptrdiff_t FillBuffer(uint8_t* buffer, std::size_t size, int& error, Read read) {
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t got = read(buffer + filled, size - filled, filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return -1;
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  return static_cast<std::ptrdiff_t>(filled);
}

}  // namespace

int WriteFull(int fd, const uint8_t* data, std::size_t size) {
  const OutputPiece piece{data, size};
  int error = 0;
  WritePiecesFull(fd, &piece, 1, error);
  return error;
}

std::size_t WritePiecesFull(int fd, const OutputPiece* pieces, std::size_t count, int& error) {
  constexpr std::size_t MAX_PIECES_PER_CALL = 64;  // far below every system's IOV_MAX
  iovec vector[MAX_PIECES_PER_CALL];
  std::size_t whole = 0;     // pieces stored
  std::size_t put_into = 0;  // bytes of pieces[whole] stored
  error = 0;
  while (whole < count) {
    std::size_t n = 0;
    std::size_t asked = 0;
    for (; n < MAX_PIECES_PER_CALL && whole + n < count; ++n) {
      const std::size_t skip = n == 0 ? put_into : 0;
      vector[n].iov_base = const_cast<uint8_t*>(pieces[whole + n].data + skip);
      vector[n].iov_len = pieces[whole + n].size - skip;
      asked += vector[n].iov_len;
    }
    const ssize_t put = asked == 0 ? 0 : ::writev(fd, vector, static_cast<int>(n));
    if (put < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return whole;
    }
    if (put == 0 && asked > 0) {
      error = ENOSPC;
      return whole;
    }
    // Past the pieces stored whole, into the one stored in part.
    for (std::size_t left = static_cast<std::size_t>(put); whole < count;) {
      const std::size_t rest = pieces[whole].size - put_into;
      if (left < rest) {
        put_into += left;
        break;
      }
      left -= rest;
      ++whole;
      put_into = 0;
    }
  }
  return whole;
}

std::ptrdiff_t ReadFull(int fd, uint8_t* buffer, std::size_t size, int& error) {
  return FillBuffer(buffer, size, error, [fd](uint8_t* at, std::size_t wanted, std::size_t) {
    return ::read(fd, at, wanted);
  });
}

std::ptrdiff_t ReadFullAt(int fd, uint64_t offset, uint8_t* buffer, std::size_t size, int& error) {
  return FillBuffer(buffer, size, error, [fd, offset](uint8_t* at, std::size_t wanted, std::size_t filled) {
    return ::pread(fd, at, wanted, static_cast<off_t>(offset + filled));
  });
}

}  // namespace novrek
