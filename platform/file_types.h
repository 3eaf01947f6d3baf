// What every file operation shares: its failure and the sources and sinks of blocks, the pieces a sink takes,
// the metadata an output keeps of its input.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace novrek {

// A failed file operation: what was attempted and the system's reason.
struct FileError {
  const char* operation = nullptr;  // "open", "read", "create", "write", "close", "rename"
  int error = 0;                    // errno, NOT_REGULAR_FILE or CHANGED_WHILE_READ
  const char* directory = nullptr;  // where it was attempted, when the message must say so (a stream's copy)
  static constexpr int NOT_REGULAR_FILE = -1;
  static constexpr int CHANGED_WHILE_READ = -2;  // the input's size moved between two reads of it
};

// Where blocks come from. ReadBlock fills as much of the buffer as the source holds and returns the number of
// bytes read: fewer than asked only at the end, 0 once the end is reached, -1 on an error, whose reason
// ReadFailure gives.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::ptrdiff_t ReadBlock(uint8_t* buffer, std::size_t size) = 0;
  virtual FileError ReadFailure() const = 0;
  // Whether a ReadBlock that failed left the source where that read began, so that the same bytes can be asked
  // for again in smaller reads: a file read at its own offset does; a pipe, whose failed read may have taken
  // bytes, does not.
  virtual bool KeepsPlaceOnFailure() const { return false; }
};

// A stretch of bytes, one of several written at once.
struct OutputPiece {
  const uint8_t* data;
  std::size_t size;
};

// Where blocks go. WriteBlock stores every byte or returns false, with the reason in WriteFailure.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual bool WriteBlock(const uint8_t* data, std::size_t size) = 0;
  virtual FileError WriteFailure() const = 0;
  // Stores the pieces in order, in as few calls as the sink can make: returns how many of them it stored
  // whole, `count` or those before the piece whose write failed (WriteFailure says why).
  virtual std::size_t WritePieces(const OutputPiece* pieces, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
      if (!WriteBlock(pieces[i].data, pieces[i].size)) return i;
    return count;
  }
  // Whether the next `size` bytes surely fit, as far as the sink can tell without writing them. A writer takes
  // a large write only where they do; elsewhere it writes block by block, so that a failure for room shows at
  // the block where it happens. A sink that cannot tell says no.
  virtual bool SurelyTakes(std::size_t size) {
    (void)size;
    return false;
  }
};

// "cannot read: Permission denied", or with the directory "cannot create temporary file in /tmp: No space left
// on device"; for CHANGED_WHILE_READ "changed while it was read".
std::string DescribeFailure(const FileError& failure);

// What an output keeps of the file it was made from, as the open input's descriptor gave it.
struct FileMetadata {
  mode_t permissions = 0;  // read, write and execute bits of owner, group and others
  uid_t owner = 0;
  gid_t group = 0;
  timespec access_time{};
  timespec modification_time{};
};

// A source that can be read at any offset, by several threads at once.
class PositionalSource {
 public:
  virtual ~PositionalSource() = default;
  // Up to `size` bytes from `offset`, fewer only at the end; -1 on an error, with its errno in `error`.
  virtual std::ptrdiff_t ReadAt(uint64_t offset, uint8_t* buffer, std::size_t size, int& error) const = 0;
  // How a failed ReadAt is named.
  virtual FileError ReadAtFailure(int error) const { return {"read", error}; }
};

}  // namespace novrek
